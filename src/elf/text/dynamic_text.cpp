/*
 * Turns parsed dynamic sections, versym tables and verneed or verdef sections into text rows, and
 * separately records the values those rows can't name. The append functions take a Result: an
 * error gives one error row and ends the text, otherwise rows go one by one through a Rows object
 * into the caller's Sink. The record functions go over the same entries and use the same name
 * tables, so a name added to a list changes both. Tags are named by dynamic_tag_name and their
 * values formatted by the kind found in TAG_KINDS. Version sections are walked by a function the
 * caller passes in, which hands each record to a visitor.
 */
#include "elf/text/dynamic_text.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "base/named_values.hpp"
#include "base/text.hpp"

namespace tessel {
namespace {

// Keeps the id and text of a list entry and drops its value, so the id must itself be a constant
// holding the number.
#define X(id, value, text) {id, text},
constexpr NamedValue TAG_NAMES[] = {TESSEL_ELF_DYNAMIC_TAGS(X)};
constexpr NamedValue MIPS_TAG_NAMES[] = {TESSEL_ELF_MIPS_DYNAMIC_TAGS(X)};
constexpr NamedValue PPC_TAG_NAMES[] = {TESSEL_ELF_PPC_DYNAMIC_TAGS(X)};
constexpr NamedValue PPC64_TAG_NAMES[] = {TESSEL_ELF_PPC64_DYNAMIC_TAGS(X)};
constexpr NamedValue AARCH64_TAG_NAMES[] = {TESSEL_ELF_AARCH64_DYNAMIC_TAGS(X)};
constexpr NamedValue IA_64_TAG_NAMES[] = {TESSEL_ELF_IA_64_DYNAMIC_TAGS(X)};
constexpr NamedValue ALPHA_TAG_NAMES[] = {TESSEL_ELF_ALPHA_DYNAMIC_TAGS(X)};
constexpr NamedValue SPARC_TAG_NAMES[] = {TESSEL_ELF_SPARC_DYNAMIC_TAGS(X)};
constexpr NamedValue RISCV_TAG_NAMES[] = {TESSEL_ELF_RISCV_DYNAMIC_TAGS(X)};
constexpr NamedValue NIOS2_TAG_NAMES[] = {TESSEL_ELF_NIOS2_DYNAMIC_TAGS(X)};
constexpr NamedValue FLAG_NAMES[] = {TESSEL_ELF_DYNAMIC_FLAGS(X)};
constexpr NamedValue FLAG_1_NAMES[] = {TESSEL_ELF_DYNAMIC_FLAGS_1(X)};
constexpr NamedValue POSFLAG_1_NAMES[] = {TESSEL_ELF_DYNAMIC_POSFLAGS_1(X)};
constexpr NamedValue VERSION_FLAG_NAMES[] = {TESSEL_ELF_VERSION_FLAGS(X)};
constexpr NamedValue RESERVED_VERSION_NAMES[] = {TESSEL_ELF_RESERVED_VERSION_INDEXES(X)};
#undef X

// A machine without a list gets an empty table, so its processor tags stay unnamed and are shown
// in hex.
NameTable machine_tag_names(uint16_t machine) {
  switch (machine) {
    case EM_MIPS:
    case EM_MIPS_RS3_LE: return MIPS_TAG_NAMES;
    case EM_PPC: return PPC_TAG_NAMES;
    case EM_PPC64: return PPC64_TAG_NAMES;
    case EM_AARCH64: return AARCH64_TAG_NAMES;
    case EM_IA_64: return IA_64_TAG_NAMES;
    case EM_ALPHA: return ALPHA_TAG_NAMES;
    case EM_SPARC:
    case EM_SPARC32PLUS:
    case EM_SPARCV9: return SPARC_TAG_NAMES;
    case EM_RISCV: return RISCV_TAG_NAMES;
    case EM_ALTERA_NIOS2: return NIOS2_TAG_NAMES;
  }
  return {};
}

std::string error_row(std::string_view message) { return "error: " + std::string(message); }

// The string at `offset`, or the offset and why it has no string.
std::string string_text(const std::optional<StringTable>& strings, std::string_view problem, uint64_t offset) {
  // `problem` explains a missing string table and is used only then. With a table present the
  // offset itself is at fault, so the fixed wording is used instead.
  if (auto name = elf_string(strings, offset)) return column_name(*name);
  return hex(offset) + " (" + (strings ? std::string("no string at this offset") : std::string(problem)) + ")";
}

// Flag names in list order, then the bits without a name in hex; "none" for no bits.
std::string flags_text(NameTable names, uint64_t flags) {
  if (flags == 0) return "none";
  std::vector<std::string> words;
  // Named bits go into `words` and the others come back in `rest`. With one named and one unnamed
  // bit set, the text is the name, a space and the hex of the unnamed bit.
  const uint64_t rest = collect_flag_names(names, flags, words);
  if (rest != 0) words.push_back(hex(rest));
  return join(words, " ");
}

// The counterpart of flags_text for recording: the collected names are dropped and the leftover
// bits are recorded together as one hex number. Flags that are zero or fully named record nothing.
void record_unnamed_flags(NameTable names, uint64_t flags, std::string_view what, UnsupportedItems& unsupported) {
  std::vector<std::string> words;
  const uint64_t rest = collect_flag_names(names, flags, words);
  if (rest != 0) unsupported.add("elf " + std::string(what) + " bits: " + hex(rest));
}

// ---- Dynamic section ----

// How a d_val is shown. Tags not listed hold addresses or other numbers, shown in hex.
enum class ValueKind { String, Bytes, Count, Flags, RelocationType };

// Ties a tag to the way its value is shown. `flags` is read only for ValueKind::Flags, so the
// other rows leave it empty.
struct TagKind {
  uint64_t tag;
  ValueKind kind;
  NameTable flags = {};
};

// Rows are matched by tag number alone, without looking at the machine. A tag of kind Flags must
// also be in TAG_NAMES, because record_dynamic_unsupported uses its name without testing that one
// was found.
constexpr TagKind TAG_KINDS[] = {
    {DT_NEEDED, ValueKind::String},
    {DT_SONAME, ValueKind::String},
    {DT_RPATH, ValueKind::String},
    {DT_RUNPATH, ValueKind::String},
    {DT_AUXILIARY, ValueKind::String},
    {DT_FILTER, ValueKind::String},
    {DT_CONFIG, ValueKind::String},
    {DT_DEPAUDIT, ValueKind::String},
    {DT_AUDIT, ValueKind::String},
    {DT_PLTRELSZ, ValueKind::Bytes},
    {DT_RELASZ, ValueKind::Bytes},
    {DT_RELAENT, ValueKind::Bytes},
    {DT_STRSZ, ValueKind::Bytes},
    {DT_SYMENT, ValueKind::Bytes},
    {DT_RELSZ, ValueKind::Bytes},
    {DT_RELENT, ValueKind::Bytes},
    {DT_INIT_ARRAYSZ, ValueKind::Bytes},
    {DT_FINI_ARRAYSZ, ValueKind::Bytes},
    {DT_PREINIT_ARRAYSZ, ValueKind::Bytes},
    {DT_RELRSZ, ValueKind::Bytes},
    {DT_RELRENT, ValueKind::Bytes},
    {DT_ANDROID_RELSZ, ValueKind::Bytes},
    {DT_ANDROID_RELASZ, ValueKind::Bytes},
    {DT_ANDROID_RELRSZ, ValueKind::Bytes},
    {DT_ANDROID_RELRENT, ValueKind::Bytes},
    {DT_GNU_CONFLICTSZ, ValueKind::Bytes},
    {DT_GNU_LIBLISTSZ, ValueKind::Bytes},
    {DT_PLTPADSZ, ValueKind::Bytes},
    {DT_MOVEENT, ValueKind::Bytes},
    {DT_MOVESZ, ValueKind::Bytes},
    {DT_SYMINSZ, ValueKind::Bytes},
    {DT_SYMINENT, ValueKind::Bytes},
    {DT_RELACOUNT, ValueKind::Count},
    {DT_RELCOUNT, ValueKind::Count},
    {DT_VERDEFNUM, ValueKind::Count},
    {DT_VERNEEDNUM, ValueKind::Count},
    {DT_FLAGS, ValueKind::Flags, FLAG_NAMES},
    {DT_FLAGS_1, ValueKind::Flags, FLAG_1_NAMES},
    {DT_POSFLAG_1, ValueKind::Flags, POSFLAG_1_NAMES},
    {DT_PLTREL, ValueKind::RelocationType},
};

// Null means the tag has no special format, and callers then treat the value as a plain number.
// The pointer refers to the constant table, so it stays valid.
const TagKind* tag_kind(uint64_t tag) {
  for (const TagKind& kind : TAG_KINDS) {
    if (kind.tag == tag) return &kind;
  }
  return nullptr;
}

constexpr std::string_view DYNAMIC_TITLE = "   Num: Tag                  Value";
// Tied to the spacing of DYNAMIC_TITLE: 20 characters of tag and one space bring the value under
// its heading.
constexpr size_t TAG_WIDTH = 20;

// The tag's kind alone decides the format. String values are offsets into the table's string
// table, so they can also yield a problem text instead of a name.
std::string dynamic_value_text(const ElfDynamicEntry& entry, const ElfDynamicTable& table) {
  const TagKind* kind = tag_kind(entry.tag);
  if (kind == nullptr) return hex(entry.value);
  switch (kind->kind) {
    case ValueKind::String: return string_text(table.strings, table.strings_problem, entry.value);
    case ValueKind::Bytes: return dec(entry.value) + " (bytes)";
    case ValueKind::Count: return dec(entry.value);
    case ValueKind::Flags: return flags_text(kind->flags, entry.value);
    case ValueKind::RelocationType:
      // The value of DT_PLTREL is itself a tag number, DT_REL or DT_RELA, so its name comes from
      // the tag table. The result is used without a test, which requires both tags to stay in that
      // list.
      if (entry.value == DT_REL || entry.value == DT_RELA) return std::string(*find_name(TAG_NAMES, entry.value));
      return hex(entry.value);
  }
  return hex(entry.value);
}

// A tag without a name is shown in hex in the same column, so the row keeps its shape.
std::string dynamic_row(uint64_t index, const ElfDynamicEntry& entry, const ElfDynamicTable& table) {
  auto name = dynamic_tag_name(table.machine, entry.tag);
  const std::string tag = name ? std::string(*name) : hex(entry.tag);
  return pad_left(dec(index), 6) + ": " + pad_right(tag, TAG_WIDTH) + " " + dynamic_value_text(entry, table);
}

// The widths 18 and 10 must equal those in dynamic_raw_row, or the d_val heading no longer stands
// above its column.
std::string dynamic_raw_title(bool is64) {
  return "   Num: " + pad_right("d_tag", is64 ? 18 : 10) + " d_val";
}

std::string dynamic_raw_row(uint64_t index, const ElfDynamicEntry& entry, bool is64) {
  const size_t width = is64 ? 18 : 10;
  return pad_left(dec(index), 6) + ": " + hex_padded(entry.tag, width) + " " + hex_padded(entry.value, width);
}

// ---- Symbol versions ----

constexpr std::string_view VERSYM_TITLE = "   Num:   Ndx  Version              Symbol";
constexpr std::string_view VERSYM_RAW_TITLE = "   Num: Value";

// Reserved indexes are looked up first, so a name the file gives to such an index is not shown.
std::string version_name(uint16_t index, const VersionNames& names) {
  if (auto reserved = find_name(RESERVED_VERSION_NAMES, index)) return std::string(*reserved);
  auto found = names.find(index);
  return found != names.end() ? column_name(found->second) : "<no version of this index>";
}

// Entry number `index` of the versym table belongs to the symbol of the same number. When there
// are more entries than symbols, the extra rows have an empty name. `table.symbols` has to point
// to a symbol table.
std::string versym_symbol_name(const ElfVersymTable& table, uint64_t index) {
  if (index >= table.symbols->symbols.size()) return "";
  auto name = elf_string(table.symbols->strings, table.symbols->symbols[index].name);
  return name ? column_name(*name) : "";
}

std::string versym_row(uint64_t index, uint16_t entry, const ElfVersymTable& table, const VersionNames& names) {
  // The hidden bit is split from the version index before the lookup. Entry 0x8003 gives version 3
  // with an "h" right after the number, and entry 0x0003 gives version 3 with a space there.
  const uint16_t version = entry & ~VERSYM_HIDDEN;
  const char* hidden = (entry & VERSYM_HIDDEN) ? "h" : " ";
  return pad_left(dec(index), 6) + ": " + pad_left(dec(version), 5) + hidden + " " +
         pad_right(version_name(version, names), 20) + " " + versym_symbol_name(table, index);
}

std::string offset_label(uint64_t offset) { return hex_padded(offset, 6) + ": "; }

// The rows of a verneed or verdef section: a file or definition at the left, its
// auxiliary entries indented.
class VersionRows {
 public:
  // Only references to `rows` and `section` are kept, so both must outlive this object.
  VersionRows(Rows& rows, const ElfVersionSection& section, bool human)
      : rows_(rows), section_(section), human_(human) {}

  // The record's type selects the `text` overload, so a new kind of record needs an overload of
  // its own. The offset label is added here, which puts it before error rows too.
  void operator()(uint64_t offset, const VersionRecord& record) {
    rows_.add(offset_label(offset) + std::visit([&](const auto& r) { return text(r); }, record));
  }

 private:
  std::string name(uint32_t offset) const {
    return string_text(section_.strings, section_.strings_problem, offset);
  }

  // The raw form prints vn_file as a plain offset; only the symbolic form looks up the string.
  std::string text(const ElfVerneed& r) {
    if (!human_) {
      return "vn_version " + hex(r.version) + " vn_cnt " + hex(r.count) + " vn_file " + hex(r.file) + " vn_aux " +
             hex(r.aux) + " vn_next " + hex(r.next);
    }
    return "File: " + name(r.file) + "  Version: " + dec(r.version) + "  Count: " + dec(r.count);
  }

  // The two leading spaces indent the row under its file. vna_other is shown as the index because
  // it is the number that versym entries use to refer to this version.
  std::string text(const ElfVernaux& r) {
    if (!human_) {
      return "  vna_hash " + hex(r.hash) + " vna_flags " + hex(r.flags) + " vna_other " + hex(r.other) +
             " vna_name " + hex(r.name) + " vna_next " + hex(r.next);
    }
    return "  Name: " + name(r.name) + "  Hash: " + hex_padded(r.hash, 10) +
           "  Flags: " + flags_text(VERSION_FLAG_NAMES, r.flags) + "  Index: " + dec(r.other);
  }

  std::string text(const ElfVerdef& r) {
    // Set before the test of `human_`, so the state is right in either form. For a definition with
    // two auxiliary entries, the first is then labelled "Name" and the second "Parent".
    first_aux_ = true;
    if (!human_) {
      return "vd_version " + hex(r.version) + " vd_flags " + hex(r.flags) + " vd_ndx " + hex(r.index) + " vd_cnt " +
             hex(r.count) + " vd_hash " + hex(r.hash) + " vd_aux " + hex(r.aux) + " vd_next " + hex(r.next);
    }
    return "Index: " + dec(r.index) + "  Flags: " + flags_text(VERSION_FLAG_NAMES, r.flags) +
           "  Count: " + dec(r.count) + "  Hash: " + hex_padded(r.hash, 10) + "  Version: " + dec(r.version);
  }

  // A definition's first name is its own; the others name its parents.
  std::string text(const ElfVerdaux& r) {
    // The flag must be read before it is cleared, or the definition's own name would be labelled
    // as a parent.
    const bool own = first_aux_;
    first_aux_ = false;
    if (!human_) return "  vda_name " + hex(r.name) + " vda_next " + hex(r.next);
    return std::string(own ? "  Name: " : "  Parent: ") + name(r.name);
  }

  // A broken chain reaches the visitor as a record like the others, so its message appears in
  // place among the rows.
  std::string text(const VersionChainError& r) { return error_row(r.message); }

  Rows& rows_;
  const ElfVersionSection& section_;
  bool human_;
  // True from a definition until its first auxiliary entry has been shown. This makes the order of
  // calls matter: records must arrive in the order of the walk.
  bool first_aux_ = false;
};

}  // namespace

// The general table comes first and wins even inside the processor range. Machine tables are
// consulted only from DT_LOPROC to DT_HIPROC, both included, where one number can mean different
// tags on different machines.
std::optional<std::string_view> dynamic_tag_name(uint16_t machine, uint64_t tag) {
  if (auto name = find_name(TAG_NAMES, tag)) return name;
  if (tag < DT_LOPROC || tag > DT_HIPROC) return std::nullopt;
  return find_name(machine_tag_names(machine), tag);
}

void append_dynamic_text(Sink& sink, const Result<ElfDynamicTable>& table, bool human) {
  Rows rows(sink, "\n");
  if (!table.ok()) {
    rows.add(error_row(table.error().message));
    return;
  }
  rows.add(human ? std::string(DYNAMIC_TITLE) : dynamic_raw_title(table->is64));
  const uint64_t shown = dynamic_shown_count(*table);
  // Kept after the loop so the end of the section can be tested; it stays empty when no entry is
  // shown.
  std::optional<ElfDynamicEntry> last;
  for (uint64_t i = 0; i < shown; ++i) {
    last = dynamic_entry(*table, i);
    rows.add(human ? dynamic_row(i, *last, *table) : dynamic_raw_row(i, *last, table->is64));
  }
  // Covers an empty section as well, whose text is then the title followed by this error row.
  if (!last || last->tag != DT_NULL) rows.add(error_row("the section ends without a NULL entry"));
}

// Takes the table itself, not a Result, so the caller must already know that it was read.
void record_dynamic_unsupported(const ElfDynamicTable& table, UnsupportedItems& unsupported) {
  const uint64_t shown = dynamic_shown_count(table);
  for (uint64_t i = 0; i < shown; ++i) {
    const ElfDynamicEntry entry = dynamic_entry(table, i);
    const TagKind* kind = tag_kind(entry.tag);
    if (!dynamic_tag_name(table.machine, entry.tag)) unsupported.add("elf d_tag: " + hex(entry.tag));
    // Checked apart from the tag's name, since a tag with a name can still carry flag bits without
    // one. The tag's name goes into the message to tell the flag sets apart.
    if (kind != nullptr && kind->kind == ValueKind::Flags) {
      record_unnamed_flags(kind->flags, entry.value, *find_name(TAG_NAMES, entry.tag), unsupported);
    }
  }
}

void append_versym_text(Sink& sink, const Result<ElfVersymTable>& table, const VersionNames& names, bool human) {
  Rows rows(sink, "\n");
  if (!table.ok()) {
    rows.add(error_row(table.error().message));
    return;
  }
  rows.add(human ? VERSYM_TITLE : VERSYM_RAW_TITLE);
  const uint64_t count = versym_count(*table);
  for (uint64_t i = 0; i < count; ++i) {
    const uint16_t entry = versym_entry(*table, i);
    // The raw form shows the whole 16-bit entry with the hidden bit still in it, and uses neither
    // `names` nor the symbols.
    rows.add(human ? versym_row(i, entry, *table, names) : pad_left(dec(i), 6) + ": " + hex_padded(entry, 6));
  }
}

void append_version_text(Sink& sink, const Result<ElfVersionSection>& section, VersionWalk walk, bool human) {
  Rows rows(sink, "\n");
  if (!section.ok()) {
    rows.add(error_row(section.error().message));
    return;
  }
  VersionRows version_rows(rows, *section, human);
  // std::ref hands over this very object instead of a copy. It is local, so `walk` must not keep
  // the visitor after it returns.
  walk(*section, std::ref(version_rows));
}

void record_version_unsupported(const ElfVersionSection& section, VersionWalk walk, UnsupportedItems& unsupported) {
  walk(section, [&](uint64_t, const VersionRecord& record) {
    // Of the record types, only these two have flags that the text shows by name; the others,
    // chain errors included, are passed over.
    if (auto need = std::get_if<ElfVernaux>(&record)) {
      record_unnamed_flags(VERSION_FLAG_NAMES, need->flags, "version flags", unsupported);
    } else if (auto def = std::get_if<ElfVerdef>(&record)) {
      record_unnamed_flags(VERSION_FLAG_NAMES, def->flags, "version flags", unsupported);
    }
  });
}

}  // namespace tessel
