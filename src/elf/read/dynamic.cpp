/*
 * Turns dynamic sections, dynamic segments and GNU version sections into byte-backed tables whose
 * records are decoded on demand. The table builders check that the bytes lie in the file, while a
 * missing string table is kept as a message in `strings_problem` so the records stay readable. The
 * version walkers drive one `ChainWalk`, which bounds each jump and sends records and errors, in
 * order, to the same visitor. `version_names` reuses those walkers with a visitor that keeps names
 * instead of printing rows.
 */
#include "elf/read/dynamic.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

// Sizes in the file, equal for 32-bit and 64-bit ELF. They must match what the readers below
// consume: a verdef is four 16-bit and three 32-bit fields, so 4 * 2 + 3 * 4 = 20.
constexpr uint64_t VERNEED_SIZE = 16;
constexpr uint64_t VERNAUX_SIZE = 16;
constexpr uint64_t VERDEF_SIZE = 20;
constexpr uint64_t VERDAUX_SIZE = 8;
constexpr uint64_t VERSYM_SIZE = 2;

Result<ByteReader> section_bytes(const ElfView& elf, const ElfSectionHeader& section) {
  auto bytes = elf.file.sub(section.offset, section.size);
  if (!bytes) return format_error("the section lies outside the file", section.offset);
  return *bytes;
}

// Demands an exact match, so an sh_entsize of 0 is refused too. The accessors multiply an index by
// the fixed record size, which would land on the wrong bytes if the section used another stride.
Result<> check_entry_size(const ElfSectionHeader& section, uint64_t size, std::string_view record) {
  if (section.entsize == size) return {};
  return format_error("sh_entsize " + dec(section.entsize) + " is not the " + dec(size) + " bytes of " +
                      std::string(record));
}

// Each call moves the cursor on, so the statement order is the file layout and must not change.
// The caller has made sure that a whole record fits at the cursor.
ElfVerneed read_verneed(Cursor c) {
  ElfVerneed r;
  r.version = c.u16();
  r.count = c.u16();
  r.file = c.u32();
  r.aux = c.u32();
  r.next = c.u32();
  return r;
}

ElfVernaux read_vernaux(Cursor c) {
  ElfVernaux r;
  r.hash = c.u32();
  r.flags = c.u16();
  r.other = c.u16();
  r.name = c.u32();
  r.next = c.u32();
  return r;
}

ElfVerdef read_verdef(Cursor c) {
  ElfVerdef r;
  r.version = c.u16();
  r.flags = c.u16();
  r.index = c.u16();
  r.count = c.u16();
  r.hash = c.u32();
  r.aux = c.u32();
  r.next = c.u32();
  return r;
}

ElfVerdaux read_verdaux(Cursor c) {
  ElfVerdaux r;
  r.name = c.u32();
  r.next = c.u32();
  return r;
}

// Follows the chains of one version section. Every offset it hands out leaves room for a
// whole record inside the section, and it counts the records read against the most the
// section can hold, so a walk ends whatever the offsets say.
class ChainWalk {
 public:
  // Keeps references to the section and the visitor, so both must outlive the walk.
  // `smallest_record` must be the smaller of the two record sizes in the section, or the budget
  // would run out on well-formed input.
  ChainWalk(const ElfVersionSection& section, uint64_t smallest_record, const VersionVisitor& visit)
      : section_(section), budget_(section.bytes.size() / smallest_record), visit_(visit) {}

  const ByteReader& bytes() const { return section_.bytes; }

  // Offset 0, when the section holds a first record of `size` bytes.
  std::optional<uint64_t> first(uint64_t size) {
    // An empty section has no records and is not an error; one of 1 to `size` - 1 bytes is.
    if (section_.bytes.size() == 0) return std::nullopt;
    if (section_.bytes.size() < size) {
      fail(0, "the section is too small for a record of " + dec(size) + " bytes");
      return std::nullopt;
    }
    return 0;
  }

  // Counts a record about to be read; false, after the error, when the section has no
  // room for that many: some offset leads to records already read.
  bool step(uint64_t offset) {
    // `follow` makes each single chain move forward, but the auxiliary chains of several owners
    // may lead to the same records. The budget bounds that repeated work: a verneed section of 64
    // bytes allows 64 / 16 = 4 records, and a fifth is refused.
    if (budget_ == 0) {
      fail(offset, "more records than the section has room for: the chains revisit a record");
      return false;
    }
    --budget_;
    return true;
  }

  // Where `field` (`delta` bytes on from the record of `size` bytes at `offset`) leads,
  // when a record of `next_size` bytes fits there; else nothing, after the error.
  std::optional<uint64_t> follow(uint64_t offset, uint64_t delta, uint64_t size, uint64_t next_size,
                                 std::string_view field) {
    // A 32-bit file's offsets wrap at 4 GiB: from 0x20, a delta of 0xfffffff0 gives 0x10 and is
    // reported as going back. In a 64-bit file the same delta gives 0x100000010, which is then
    // tested against the section's end.
    uint64_t target = offset + delta;
    if (!section_.is64) target &= 0xffffffff;
    const std::string what = std::string(field) + " " + hex(delta) + " leads to " + hex(target);
    // Also catches a delta of 0, which would read the same record again. It has to come first,
    // since the subtraction in the next test relies on `target` being greater than `offset`.
    if (target <= offset) {
      fail(offset, what + ", back to a record already read");
    } else if (target - offset < size) {
      fail(offset, what + ", inside the record it leaves");
    } else if (!section_.bytes.contains(target, next_size)) {
      fail(offset, what + ", outside the section");
    } else {
      return target;
    }
    return std::nullopt;
  }

  // After the last record of a whole chain: an error row when the section's sh_info
  // gives another number of records.
  void check_count(uint64_t offset, uint64_t records) {
    // An absent count skips the comparison. A count of 0 is still compared, so it gives an error
    // row once the chain holds a record.
    if (section_.count && *section_.count != records) {
      fail(offset, "sh_info is " + dec(*section_.count) + " but the chain holds " + dec(records) + " records");
    }
  }

  void visit(uint64_t offset, const VersionRecord& record) { visit_(offset, record); }
  void fail(uint64_t offset, std::string message) { visit_(offset, VersionChainError{std::move(message)}); }

 private:
  const ElfVersionSection& section_;
  uint64_t budget_;
  const VersionVisitor& visit_;
};

// What differs between the two auxiliary chains: the record size, and the field names used in
// error messages.
struct AuxChain {
  uint64_t size;
  std::string_view first_field;
  std::string_view next_field;
  std::string_view count_field;
};

constexpr AuxChain VERNAUX_CHAIN{VERNAUX_SIZE, "vn_aux", "vna_next", "vn_cnt"};
constexpr AuxChain VERDAUX_CHAIN{VERDAUX_SIZE, "vd_aux", "vda_next", "vd_cnt"};

// The auxiliary records of the record of `owner_size` bytes at `owner`, followed until a
// next offset of 0 whatever `count` says; a count the chain does not match is an error
// row and the walk goes on. False when the walk must end.
template <typename Aux, Aux (*read)(Cursor)>
bool walk_aux(ChainWalk& walk, const AuxChain& chain, uint64_t owner, uint64_t owner_size, uint32_t first,
              uint16_t count) {
  // The first offset is not looked at here, so whatever it holds cannot end the outer walk.
  if (count == 0) return true;
  // The first offset counts from the owner, but each later one counts from the auxiliary record
  // that holds it. That is why the size to clear is `owner_size` here and `chain.size` further
  // down.
  auto offset = walk.follow(owner, first, owner_size, chain.size, chain.first_field);
  for (uint32_t read_so_far = 0; offset;) {
    if (!walk.step(*offset)) return false;
    const Aux aux = read(Cursor(walk.bytes(), *offset));
    walk.visit(*offset, aux);
    ++read_so_far;
    // With a count of 3 and a chain of two records, the visitor gets both records and then "vn_cnt
    // is 3 but the chain ends after 2". The result is still true, because the owner's own next
    // offset is unaffected.
    if (aux.next == 0) {
      if (read_so_far != count) {
        walk.fail(*offset, std::string(chain.count_field) + " is " + dec(count) + " but the chain ends after " +
                               dec(read_so_far));
      }
      return true;
    }
    offset = walk.follow(*offset, aux.next, chain.size, chain.size, chain.next_field);
  }
  // Reached when `follow` gave no offset. It has already sent the error, so the caller only has to
  // stop.
  return false;
}

// The pointer leads into `elf.sections`, and `versym_table` compares it by address, so it must not
// be replaced by a copy of the header.
const ElfSectionHeader* first_section_of_type(const ElfView& elf, uint32_t type) {
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type == type) return &section;
  }
  return nullptr;
}

// A name that cannot be read becomes an empty string, so its version index still gets an entry in
// the map.
std::string name_at(const std::optional<StringTable>& strings, uint32_t offset) {
  auto name = elf_string(strings, offset);
  return name ? utf8_prefix(*name) : std::string();
}

// `try_emplace` keeps the first name stored for an index, both within one section and across
// calls. A section that cannot be opened adds nothing and reports nothing.
void add_version_names(const ElfView& elf, uint32_t type, VersionNames& names) {
  const ElfSectionHeader* header = first_section_of_type(elf, type);
  if (header == nullptr) return;
  Result<ElfVersionSection> section = version_section(elf, *header);
  if (!section.ok()) return;
  const ElfVersionSection& s = *section;
  // The index of a definition still waiting for its name. The first verdaux takes it and clears
  // it, so later ones, which name parent versions, are passed over: index 2 followed by "V2" and
  // "V1" stores only "V2".
  std::optional<uint16_t> definition;
  // Error records match no branch, so names collected before a broken link are kept.
  auto visit = [&](uint64_t, const VersionRecord& record) {
    if (auto def = std::get_if<ElfVerdef>(&record)) {
      definition = def->index;
    } else if (auto aux = std::get_if<ElfVerdaux>(&record); aux && definition) {
      names.try_emplace(*definition, name_at(s.strings, aux->name));
      definition.reset();
    } else if (auto need = std::get_if<ElfVernaux>(&record)) {
      names.try_emplace(need->other, name_at(s.strings, need->name));
    }
  };
  if (type == SHT_GNU_verdef) {
    walk_verdef(s, visit);
  } else {
    walk_verneed(s, visit);
  }
}

// Leaves the strings unset, since the segment route can find them only by reading entries from
// this table.
ElfDynamicTable dynamic_table_over(const ElfView& elf, ByteReader bytes) {
  ElfDynamicTable table;
  table.is64 = elf.is64;
  table.machine = elf.header.machine;
  table.bytes = bytes;
  return table;
}

// The table's strings, or why they cannot be read (the entries still can).
void attach_strings(ElfDynamicTable& table, Result<StringTable> strings) {
  if (strings.ok()) {
    table.strings = *strings;
  } else {
    table.strings_problem = strings.error().message;
  }
}

}  // namespace

Result<StringTable> linked_string_table(const ElfView& elf, const ElfSectionHeader& section) {
  // Index 0 is the reserved null section, so a link of 0 means no link. The range test must
  // precede the indexing below.
  if (section.link == 0 || section.link >= elf.sections.size()) {
    return format_error("sh_link " + dec(section.link) + " names no section");
  }
  const ElfSectionHeader& strings = elf.sections[section.link];
  if (strings.type != SHT_STRTAB) return format_error("sh_link " + dec(section.link) + " is not a string table");
  auto bytes = elf.file.bytes(strings.offset, strings.size);
  if (!bytes) return format_error("the string table lies outside the file", strings.offset);
  return StringTable(*bytes);
}

// A tag and a value of one word each: 2 * 8 or 2 * 4 bytes.
uint64_t dynamic_entry_size(bool is64) { return is64 ? 16 : 8; }

Result<ElfDynamicTable> dynamic_table(const ElfView& elf, const ElfSectionHeader& section) {
  Result<ByteReader> bytes = section_bytes(elf, section);
  if (!bytes.ok()) return bytes.error();
  Result<> size = check_entry_size(section, dynamic_entry_size(elf.is64), "a dynamic entry");
  if (!size.ok()) return size.error();
  ElfDynamicTable table = dynamic_table_over(elf, *bytes);
  attach_strings(table, linked_string_table(elf, section));
  return table;
}

namespace {

// The file offset of `size` bytes at `address`, when a PT_LOAD segment holds them all in
// the file.
std::optional<uint64_t> file_offset_of(const ElfView& elf, uint64_t address, uint64_t size) {
  for (const ElfProgramHeader& segment : elf.program_headers) {
    // Skipping lower addresses keeps the subtraction below from wrapping.
    if (segment.type != PT_LOAD || address < segment.vaddr) continue;
    const uint64_t start = address - segment.vaddr;
    // Compares with the room left instead of adding, so a huge `size` cannot overflow. For vaddr
    // 0x1000, offset 0x200 and filesz 0x100, address 0x1080 with size 0x80 gives 0x280, while size
    // 0x81 does not fit. `filesz` is the limit because memory beyond it has no bytes in the file.
    if (start < segment.filesz && size <= segment.filesz - start) return segment.offset + start;
  }
  return std::nullopt;
}

// The string table a dynamic array names by DT_STRTAB and DT_STRSZ, or why there is none.
Result<StringTable> dynamic_string_table(const ElfView& elf, const ElfDynamicTable& table) {
  // The two tags may come in either order, so the scan covers the entries up to DT_NULL; the first
  // of each tag wins.
  std::optional<uint64_t> address;
  std::optional<uint64_t> size;
  const uint64_t shown = dynamic_shown_count(table);
  for (uint64_t i = 0; i < shown; ++i) {
    const ElfDynamicEntry entry = dynamic_entry(table, i);
    if (entry.tag == DT_STRTAB && !address) address = entry.value;
    if (entry.tag == DT_STRSZ && !size) size = entry.value;
  }
  if (!address || !size) return format_error("no DT_STRTAB and DT_STRSZ entries");
  auto offset = file_offset_of(elf, *address, *size);
  if (!offset) return format_error("DT_STRTAB " + hex(*address) + " lies in no loaded part of the file");
  auto bytes = elf.file.bytes(*offset, *size);
  if (!bytes) return format_error("the string table lies outside the file", *offset);
  return StringTable(*bytes);
}

}  // namespace

Result<ElfDynamicTable> dynamic_segment_table(const ElfView& elf, const ElfProgramHeader& segment) {
  auto bytes = elf.file.sub(segment.offset, segment.filesz);
  if (!bytes) return format_error("the segment lies outside the file", segment.offset);
  ElfDynamicTable table = dynamic_table_over(elf, *bytes);
  // Runs once the table has its bytes and word size, because the search for the strings decodes
  // entries through it.
  attach_strings(table, dynamic_string_table(elf, table));
  return table;
}

// The division drops a partial entry at the end: 40 bytes of a 64-bit table hold 2 entries.
uint64_t dynamic_capacity(const ElfDynamicTable& table) {
  return table.bytes.size() / dynamic_entry_size(table.is64);
}

// `index` must be below `dynamic_capacity`. Entry 3 of a 64-bit table starts at byte 48, with the
// tag before the value.
ElfDynamicEntry dynamic_entry(const ElfDynamicTable& table, uint64_t index) {
  Cursor c(table.bytes, index * dynamic_entry_size(table.is64));
  ElfDynamicEntry entry;
  entry.tag = c.word(table.is64);
  entry.value = c.word(table.is64);
  return entry;
}

// Scans from the start on each call, so a loop should keep the result rather than call it in its
// condition. An empty table gives 0.
uint64_t dynamic_shown_count(const ElfDynamicTable& table) {
  const uint64_t capacity = dynamic_capacity(table);
  for (uint64_t i = 0; i < capacity; ++i) {
    if (dynamic_entry(table, i).tag == DT_NULL) return i + 1;
  }
  return capacity;
}

// sh_entsize is not checked, because the records are reached by their own offsets and not by a
// stride.
Result<ElfVersionSection> version_section(const ElfView& elf, const ElfSectionHeader& section) {
  Result<ByteReader> bytes = section_bytes(elf, section);
  if (!bytes.ok()) return bytes.error();
  ElfVersionSection result;
  result.is64 = elf.is64;
  result.count = section.info;
  result.bytes = *bytes;
  Result<StringTable> strings = linked_string_table(elf, section);
  if (strings.ok()) {
    result.strings = *strings;
  } else {
    result.strings_problem = strings.error().message;
  }
  return result;
}

void walk_verneed(const ElfVersionSection& section, const VersionVisitor& visit) {
  ChainWalk walk(section, VERNEED_SIZE, visit);
  uint64_t files = 0;
  // `files` grows only after a whole turn, so it counts the records finished before the current
  // one; hence the + 1 at the chain's end.
  for (auto offset = walk.first(VERNEED_SIZE); offset; ++files) {
    if (!walk.step(*offset)) return;
    const ElfVerneed need = read_verneed(Cursor(section.bytes, *offset));
    walk.visit(*offset, need);
    if (!walk_aux<ElfVernaux, read_vernaux>(walk, VERNAUX_CHAIN, *offset, VERNEED_SIZE, need.aux, need.count)) return;
    // Tested after the auxiliary walk, so a wrong sh_info is reported behind the last file's
    // auxiliary records, though at the offset of the file record.
    if (need.next == 0) return walk.check_count(*offset, files + 1);
    offset = walk.follow(*offset, need.next, VERNEED_SIZE, VERNEED_SIZE, "vn_next");
  }
}

void walk_verdef(const ElfVersionSection& section, const VersionVisitor& visit) {
  // The budget is based on the 8-byte verdaux, the smaller record. A section of 28 bytes with one
  // definition and one name needs 2 steps and gets 3; dividing by 20 would allow just 1.
  ChainWalk walk(section, VERDAUX_SIZE, visit);
  uint64_t definitions = 0;
  for (auto offset = walk.first(VERDEF_SIZE); offset; ++definitions) {
    if (!walk.step(*offset)) return;
    const ElfVerdef def = read_verdef(Cursor(section.bytes, *offset));
    walk.visit(*offset, def);
    if (!walk_aux<ElfVerdaux, read_verdaux>(walk, VERDAUX_CHAIN, *offset, VERDEF_SIZE, def.aux, def.count)) return;
    if (def.next == 0) return walk.check_count(*offset, definitions + 1);
    offset = walk.follow(*offset, def.next, VERDEF_SIZE, VERDEF_SIZE, "vd_next");
  }
}

VersionNames version_names(const ElfView& elf) {
  VersionNames names;
  // Definitions go first: the first name stored for an index stays, which is what makes them win.
  add_version_names(elf, SHT_GNU_verdef, names);
  add_version_names(elf, SHT_GNU_verneed, names);
  return names;
}

Result<ElfVersymTable> versym_table(const ElfView& elf, const ElfSectionHeader& section) {
  Result<ByteReader> bytes = section_bytes(elf, section);
  if (!bytes.ok()) return bytes.error();
  Result<> size = check_entry_size(section, VERSYM_SIZE, "a version index");
  if (!size.ok()) return size.error();
  // The tree lists the file's first dynamic symbol table, so only that one names the symbols.
  const ElfSectionHeader* dynsym = first_section_of_type(elf, SHT_DYNSYM);
  // Compares addresses, not contents: the link must be the very header that
  // `first_section_of_type` found. The range test guards the indexing after it.
  if (dynsym == nullptr || !elf.dynsym || section.link >= elf.sections.size() ||
      &elf.sections[section.link] != dynsym) {
    return format_error("sh_link " + dec(section.link) + " is not the dynamic symbol table");
  }
  // Points into `elf`, which must outlive the table.
  return ElfVersymTable{*bytes, &*elf.dynsym};
}

// An odd last byte is not counted: 7 bytes hold 3 entries.
uint64_t versym_count(const ElfVersymTable& table) { return table.bytes.size() / VERSYM_SIZE; }

// Gives the raw value, with the VERSYM_HIDDEN bit still set where present. An index past the end
// reads as 0, the same value as VER_NDX_LOCAL.
uint16_t versym_entry(const ElfVersymTable& table, uint64_t index) {
  return table.bytes.u16(index * VERSYM_SIZE).value_or(0);
}

}  // namespace tessel
