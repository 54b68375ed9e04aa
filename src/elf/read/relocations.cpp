#include "elf/read/relocations.hpp"

#include <algorithm>
#include <string_view>

#include "base/text.hpp"

namespace tessel {
namespace {

// ElfView decodes the first table of each symbol table type; a relocation section's
// symbols are found only there.
bool is_first_of_type(const ElfView& elf, uint64_t index) {
  const uint32_t type = elf.sections[index].type;
  for (uint64_t i = 0; i < index; ++i) {
    if (elf.sections[i].type == type) return false;
  }
  return true;
}

// Points `out.symbols` at the table sh_link names, or says why it cannot.
void link_symbols(const ElfView& elf, const ElfSectionHeader& section, ElfRelocationSection& out) {
  if (section.link == 0) return;
  const std::string link = "sh_link " + dec(section.link);
  if (section.link >= elf.sections.size()) {
    out.symbols_error = format_error(link + " is not a section");
    return;
  }
  const uint32_t type = elf.sections[section.link].type;
  const std::optional<ElfSymbolTable>* table = type == SHT_SYMTAB   ? &elf.symtab
                                               : type == SHT_DYNSYM ? &elf.dynsym
                                                                    : nullptr;
  if (table == nullptr) {
    out.symbols_error = format_error(link + " is not a symbol table");
  } else if (!is_first_of_type(elf, section.link) || !*table) {
    out.symbols_error = format_error(link + " is a symbol table that is not decoded");
  } else {
    out.symbols = &**table;
  }
}

// The flags of a group of packed relocations.
constexpr uint64_t GROUPED_BY_INFO = 1;
constexpr uint64_t GROUPED_BY_OFFSET_DELTA = 2;
constexpr uint64_t GROUPED_BY_ADDEND = 4;
constexpr uint64_t GROUP_HAS_ADDEND = 8;
constexpr std::string_view PACKED_MAGIC = "APS2";

// The most entries a packed section may claim: one per word of the loaded image, and no
// more than 1024 per byte of the section, so the work stays bounded by the input.
uint64_t packed_limit(const ElfView& elf, uint64_t section_size) {
  const uint64_t word = elf.is64 ? 8 : 4;
  uint64_t words = 0;
  for (const ElfProgramHeader& segment : elf.program_headers) {
    if (segment.type == PT_LOAD) words += segment.memsz / word;
  }
  return std::min(words, section_size * 1024);
}

struct PackedGroup {
  uint64_t size = 0;
  uint64_t flags = 0;
  uint64_t delta = 0;
};

// Reads a group's header and the fields its entries share into `shared`.
PackedGroup read_group_header(Cursor& c, uint64_t mask, ElfRelocation& shared) {
  PackedGroup group;
  group.size = static_cast<uint64_t>(c.sleb128());
  group.flags = static_cast<uint64_t>(c.sleb128());
  if (group.flags & GROUPED_BY_OFFSET_DELTA) group.delta = static_cast<uint64_t>(c.sleb128());
  if (group.flags & GROUPED_BY_INFO) shared.info = static_cast<uint64_t>(c.sleb128()) & mask;
  const bool has_addend = group.flags & GROUP_HAS_ADDEND;
  if (has_addend && (group.flags & GROUPED_BY_ADDEND)) shared.addend += c.sleb128();
  if (!has_addend) shared.addend = 0;
  return group;
}

// Appends the group's entries, each `r` with the fields of its own applied.
void read_group_entries(Cursor& c, const PackedGroup& group, uint64_t mask, ElfRelocation& r,
                        std::vector<ElfRelocation>& entries) {
  const bool own_delta = !(group.flags & GROUPED_BY_OFFSET_DELTA);
  const bool own_info = !(group.flags & GROUPED_BY_INFO);
  const bool own_addend = (group.flags & GROUP_HAS_ADDEND) && !(group.flags & GROUPED_BY_ADDEND);
  for (uint64_t i = 0; c.ok() && i < group.size; ++i) {
    r.offset = (r.offset + (own_delta ? static_cast<uint64_t>(c.sleb128()) : group.delta)) & mask;
    if (own_info) r.info = static_cast<uint64_t>(c.sleb128()) & mask;
    if (own_addend) r.addend += c.sleb128();
    if (c.ok()) entries.push_back(r);
  }
}

// Decodes the groups of an Android packed section into `out.packed`; a problem stops the
// decoding with `out.packed_error`.
void decode_packed(const ElfView& elf, const ElfSectionHeader& section, ElfRelocationSection& out) {
  std::vector<ElfRelocation>& entries = out.packed.emplace();
  if (as_text(out.bytes.bytes(0, PACKED_MAGIC.size()).value_or(Bytes{})) != PACKED_MAGIC) {
    out.packed_error = format_error("the section does not start with \"APS2\"");
    return;
  }
  const uint64_t mask = elf.is64 ? UINT64_MAX : UINT32_MAX;
  Cursor c(out.bytes, PACKED_MAGIC.size());
  const auto count = static_cast<uint64_t>(c.sleb128());
  ElfRelocation r;
  r.offset = static_cast<uint64_t>(c.sleb128()) & mask;
  if (c.ok() && count > packed_limit(elf, section.size)) {
    out.packed_error = format_error("a count of " + dec(count) + " entries is more than the file can hold");
    return;
  }
  while (c.ok() && entries.size() < count) {
    // A size read before the header ran out is still checked: it is the first problem.
    const PackedGroup group = read_group_header(c, mask, r);
    if (group.size > count - entries.size()) {
      out.packed_error = format_error("a group of " + dec(group.size) + " entries is more than the " +
                                      dec(count - entries.size()) + " left");
      return;
    }
    read_group_entries(c, group, mask, r, entries);
  }
  if (!c.ok()) {
    out.packed_error = format_error("a number runs past the end of the section after " + dec(entries.size()) +
                                    " entries");
  }
}

}  // namespace

bool is_android_packed(uint32_t section_type) {
  return section_type == SHT_ANDROID_REL || section_type == SHT_ANDROID_RELA;
}

std::optional<RelocationKind> relocation_kind(uint32_t section_type) {
  switch (section_type) {
    case SHT_REL:
    case SHT_ANDROID_REL: return RelocationKind::Rel;
    case SHT_RELA:
    case SHT_ANDROID_RELA: return RelocationKind::Rela;
    case SHT_RELR:
    case SHT_ANDROID_RELR: return RelocationKind::Relr;
  }
  return std::nullopt;
}

uint64_t relocation_entry_size(RelocationKind kind, bool is64) {
  const uint64_t word = is64 ? 8 : 4;
  switch (kind) {
    case RelocationKind::Rel: return 2 * word;
    case RelocationKind::Rela: return 3 * word;
    case RelocationKind::Relr: return word;
  }
  return word;
}

ElfRelocationSection relocation_section(const ElfView& elf, const ElfSectionHeader& section) {
  ElfRelocationSection out;
  out.kind = relocation_kind(section.type).value_or(RelocationKind::Rel);
  if (is_android_packed(section.type)) {
    auto bytes = elf.file.sub(section.offset, section.size);
    if (!bytes) {
      out.error = format_error("the section lies outside the file", section.offset);
      return out;
    }
    out.bytes = *bytes;
    decode_packed(elf, section, out);
    out.count = out.packed->size();
    link_symbols(elf, section, out);
    return out;
  }
  const uint64_t entry_size = relocation_entry_size(out.kind, elf.is64);
  if (section.entsize != entry_size) {
    out.error = format_error("sh_entsize " + dec(section.entsize) + " is not the entry size " + dec(entry_size));
    return out;
  }
  auto bytes = elf.file.sub(section.offset, section.size);
  if (!bytes) {
    out.error = format_error("the section lies outside the file", section.offset);
    return out;
  }
  out.bytes = *bytes;
  out.count = section.size / entry_size;
  out.trailing = section.size % entry_size;
  if (out.kind != RelocationKind::Relr) link_symbols(elf, section, out);
  return out;
}

ElfRelocation read_relocation(const ElfRelocationSection& section, uint64_t index, bool is64) {
  if (section.packed) return (*section.packed)[index];
  const bool rela = section.kind == RelocationKind::Rela;
  Cursor c(section.bytes, index * relocation_entry_size(section.kind, is64));
  ElfRelocation r;
  r.offset = c.word(is64);
  r.info = c.word(is64);
  if (rela) r.addend = is64 ? static_cast<int64_t>(c.u64()) : static_cast<int32_t>(c.u32());
  return r;
}

RelocationInfo decode_relocation_info(uint64_t info, bool is64, uint16_t machine, bool big_endian) {
  RelocationInfo r;
  if (!is64) {
    r.sym = static_cast<uint32_t>(info >> 8);
    r.type = static_cast<uint32_t>(info & 0xff);
    return r;
  }
  if (machine != EM_MIPS) {
    r.sym = static_cast<uint32_t>(info >> 32);
    r.type = static_cast<uint32_t>(info);
    return r;
  }
  // r_sym (4 bytes), then r_ssym, r_type3, r_type2, r_type (1 byte each) in file order;
  // read as one little-endian word, r_sym is its low half and r_type its top byte.
  const uint64_t ordered = big_endian ? info : ((info & UINT32_MAX) << 32) | __builtin_bswap32(info >> 32);
  r.three_types = true;
  r.sym = static_cast<uint32_t>(ordered >> 32);
  r.ssym = static_cast<uint8_t>(ordered >> 24);
  r.type3 = static_cast<uint8_t>(ordered >> 16);
  r.type2 = static_cast<uint8_t>(ordered >> 8);
  r.type = static_cast<uint8_t>(ordered);
  return r;
}

}  // namespace tessel
