/*
 * Turns the entries of a relocation section into human-readable rows or raw blocks, and into short
 * notes for single relocations. Each entry is read from the section's bytes, its r_info is decoded
 * by class, machine and byte order, and types and symbols are then looked up by number. The name
 * tables are built once and shared by the texts and the pass that records unnamed types, so a type
 * shown as "Unknown" is one that pass records. Damage is reported as error rows in the output, and
 * only a section-wide error stops the entries from being listed.
 */
#include "elf/text/relocation_text.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/named_values.hpp"
#include "base/text.hpp"
#include "elf/text/header_text.hpp"
#include "elf/text/relocation_types.hpp"

namespace tessel {
namespace {

// Keeps the value and text of each list entry and drops the identifier, so a list becomes the
// initializers of a NamedValue array.
#define X(id, value, text) {value, text},
constexpr NamedValue X86_64_TYPES[] = {TESSEL_ELF_X86_64_RELOCATION_TYPES(X)};
constexpr NamedValue I386_TYPES[] = {TESSEL_ELF_I386_RELOCATION_TYPES(X)};
constexpr NamedValue AARCH64_TYPES[] = {TESSEL_ELF_AARCH64_RELOCATION_TYPES(X)};
constexpr NamedValue ARM_TYPES[] = {TESSEL_ELF_ARM_RELOCATION_TYPES(X)};
constexpr NamedValue RISCV_TYPES[] = {TESSEL_ELF_RISCV_RELOCATION_TYPES(X)};
constexpr NamedValue PPC_TYPES[] = {TESSEL_ELF_PPC_RELOCATION_TYPES(X)};
constexpr NamedValue PPC64_TYPES[] = {TESSEL_ELF_PPC64_RELOCATION_TYPES(X)};
constexpr NamedValue MIPS_TYPES[] = {TESSEL_ELF_MIPS_RELOCATION_TYPES(X)};
constexpr NamedValue S390_TYPES[] = {TESSEL_ELF_S390_RELOCATION_TYPES(X)};
constexpr NamedValue SPARC_TYPES[] = {TESSEL_ELF_SPARC_RELOCATION_TYPES(X)};
constexpr NamedValue LOONGARCH_TYPES[] = {TESSEL_ELF_LOONGARCH_RELOCATION_TYPES(X)};
constexpr NamedValue BPF_TYPES[] = {TESSEL_ELF_BPF_RELOCATION_TYPES(X)};
constexpr NamedValue HEXAGON_TYPES[] = {TESSEL_ELF_HEXAGON_RELOCATION_TYPES(X)};
constexpr NamedValue AVR_TYPES[] = {TESSEL_ELF_AVR_RELOCATION_TYPES(X)};
constexpr NamedValue MSP430_TYPES[] = {TESSEL_ELF_MSP430_RELOCATION_TYPES(X)};
constexpr NamedValue AMDGPU_TYPES[] = {TESSEL_ELF_AMDGPU_RELOCATION_TYPES(X)};
constexpr NamedValue LANAI_TYPES[] = {TESSEL_ELF_LANAI_RELOCATION_TYPES(X)};
constexpr NamedValue VE_TYPES[] = {TESSEL_ELF_VE_RELOCATION_TYPES(X)};
#undef X

constexpr std::string_view UNKNOWN = "Unknown";
// Shared by the title and the rows, so that the columns after the type line up.
constexpr size_t TYPE_WIDTH = 23;

// A machine's type names indexed by value, so a large section names each entry in
// constant time. The first name of a value wins, as with find_name.
class TypeNames {
 public:
  // The vector grows to the highest value plus one, so its memory follows the largest type number,
  // not the number of names. A first entry of value 3 gives size 4, with slots 0 to 2 left empty.
  // The views refer to the table's text, which must outlive this object.
  explicit TypeNames(NameTable table) {
    for (const NamedValue& entry : table) {
      if (entry.value >= names_.size()) names_.resize(entry.value + 1);
      if (names_[entry.value].empty()) names_[entry.value] = entry.name;
    }
  }
  // The type comes from the file and can be any 32-bit number, so the bound is checked before
  // indexing. An empty slot is a gap between named values and counts as no name.
  std::optional<std::string_view> find(uint32_t type) const {
    if (type >= names_.size() || names_[type].empty()) return std::nullopt;
    return names_[type];
  }

 private:
  std::vector<std::string_view> names_;
};

// Null for a machine without a list.
const TypeNames* type_names(uint16_t machine) {
  // Built on the first call, for every machine at once, and kept until the program ends, so
  // callers may hold the returned pointer.
  static const TypeNames x86_64(X86_64_TYPES), i386(I386_TYPES), aarch64(AARCH64_TYPES), arm(ARM_TYPES),
      riscv(RISCV_TYPES), ppc(PPC_TYPES), ppc64(PPC64_TYPES), mips(MIPS_TYPES), s390(S390_TYPES),
      sparc(SPARC_TYPES), loongarch(LOONGARCH_TYPES), bpf(BPF_TYPES), hexagon(HEXAGON_TYPES), avr(AVR_TYPES),
      msp430(MSP430_TYPES), amdgpu(AMDGPU_TYPES), lanai(LANAI_TYPES), ve(VE_TYPES);
  switch (machine) {
    case EM_X86_64: return &x86_64;
    case EM_386: return &i386;
    case EM_AARCH64: return &aarch64;
    case EM_ARM: return &arm;
    case EM_RISCV: return &riscv;
    case EM_PPC: return &ppc;
    case EM_PPC64: return &ppc64;
    case EM_MIPS: return &mips;
    case EM_S390: return &s390;
    case EM_SPARC:
    case EM_SPARC32PLUS:
    case EM_SPARCV9: return &sparc;
    case EM_LOONGARCH: return &loongarch;
    case EM_BPF: return &bpf;
    case EM_QDSP6: return &hexagon;
    case EM_AVR: return &avr;
    case EM_MSP430: return &msp430;
    case EM_AMDGPU: return &amdgpu;
    case EM_LANAI: return &lanai;
    case EM_VE: return &ve;
  }
  return nullptr;
}

// Every type an r_info holds: one, or three for 64-bit MIPS.
struct TypeList {
  // Slots past `count` stay zero and are not visited, because end() stops at `count`.
  std::array<uint32_t, 3> values{};
  size_t count = 1;
  const uint32_t* begin() const { return values.data(); }
  const uint32_t* end() const { return values.data() + count; }
};

TypeList types_of(const RelocationInfo& info) {
  if (!info.three_types) return {{info.type}, 1};
  return {{info.type, info.type2, info.type3}, 3};
}

// Unnamed types keep their place: three types of which only the first has a name N give
// "N/Unknown/Unknown". A null `names` makes every part "Unknown".
std::string type_text(const RelocationInfo& info, const TypeNames* names) {
  std::vector<std::string> parts;
  for (uint32_t type : types_of(info)) {
    auto name = names ? names->find(type) : std::nullopt;
    parts.emplace_back(name ? *name : UNKNOWN);
  }
  return join(parts, "/");
}

RelocationInfo info_of(const ElfRelocation& r, const ElfView& elf) {
  return decode_relocation_info(r.info, elf.is64, elf.header.machine, elf.file.big_endian());
}

// r_info as stored; for 64-bit MIPS in field order whatever the byte order (r_sym in the
// high half, r_type in the low byte), as readelf shows it.
uint64_t info_column(const ElfRelocation& r, const RelocationInfo& info) {
  // The casts widen each field before its shift; a 32-bit sym shifted by 32 would be undefined.
  // Sym 5, type2 0x12 and type 3 with the other fields zero give 0x500001203.
  if (!info.three_types) return r.info;
  return uint64_t{info.sym} << 32 | uint64_t{info.ssym} << 24 | uint64_t{info.type3} << 16 |
         uint64_t{info.type2} << 8 | info.type;
}

// "0x" and 16 digits for 64-bit files, "0x" and 8 digits for 32-bit ones.
size_t word_width(const ElfView& elf) { return elf.is64 ? 18 : 10; }

// The symbol columns: its value (none when there is no symbol to show) and its name.
struct SymbolColumns {
  std::optional<uint64_t> value;
  std::string name;
};

// The order of the tests matters: the table pointer must be checked before its size, and the size
// before indexing. Index 9 gives "<symbol 9>" without a table and "<bad index 9>" in a table of 4
// symbols. Index 0 means no symbol and leaves both columns empty.
SymbolColumns symbol_columns(uint32_t sym, const ElfRelocationSection& section, const ElfView& elf) {
  if (sym == 0) return {};
  if (section.symbols == nullptr) return {std::nullopt, "<symbol " + dec(sym) + ">"};
  if (sym >= section.symbols->symbols.size()) return {std::nullopt, "<bad index " + dec(sym) + ">"};
  const ElfSymbol& symbol = section.symbols->symbols[sym];
  return {symbol.value, elf_symbol_name(symbol, *section.symbols, elf)};
}

// Negates in unsigned arithmetic, where the lowest int64_t does not overflow: -4 becomes "-0x4"
// and the minimum "-0x8000000000000000".
std::string signed_hex(int64_t value) {
  const uint64_t bits = static_cast<uint64_t>(value);
  return value < 0 ? "-" + hex(0 - bits) : hex(bits);
}

// "name + 0x4", "name - 0x4", or the addend alone when there is no symbol.
std::string name_and_addend(const SymbolColumns& symbol, int64_t addend, bool no_symbol) {
  // The caller decides this from the symbol index, since a real symbol may have an empty name. A
  // zero addend is still written, as " + 0x0".
  if (no_symbol) return signed_hex(addend);
  const uint64_t bits = static_cast<uint64_t>(addend);
  return symbol.name + (addend < 0 ? " - " + hex(0 - bits) : " + " + hex(bits));
}

// "   Num: " is 8 characters wide, like the 6-digit index and ": " that start each row; change
// them together.
std::string title(const ElfRelocationSection& section, const ElfView& elf) {
  if (section.kind == RelocationKind::Relr) return "   Num: Offset";
  const size_t width = word_width(elf);
  std::string text = "   Num: " + pad_right("Offset", width) + " " + pad_right("Info", width) + " " +
                     pad_right("Type", TYPE_WIDTH) + " " + pad_right("Sym. Value", width) + " Sym. Name";
  if (section.kind == RelocationKind::Rela) text += " + Addend";
  return text;
}

std::string human_row(uint64_t index, const ElfRelocation& r, const ElfRelocationSection& section,
                      const ElfView& elf, const TypeNames* names) {
  const size_t width = word_width(elf);
  const RelocationInfo info = info_of(r, elf);
  const SymbolColumns symbol = symbol_columns(info.sym, section, elf);
  // Blanks of full width keep the name column in place when there is no value.
  std::string value = symbol.value ? hex_padded(*symbol.value, width) : std::string(width, ' ');
  std::string name = section.kind == RelocationKind::Rela ? name_and_addend(symbol, r.addend, info.sym == 0)
                                                          : symbol.name;
  return pad_left(dec(index), 6) + ": " + hex_padded(r.offset, width) + " " + hex_padded(info_column(r, info), width) + " " +
         pad_right(type_text(info, names), TYPE_WIDTH) + " " + value + " " + name;
}

// The longest labels have 9 characters, so padding to 11 lines up the values of a block.
std::string raw_line(std::string_view label, uint64_t value) {
  return pad_right(label, 11) + hex(value) + "\n";
}

std::string raw_block(const ElfRelocation& r, const ElfRelocationSection& section, const ElfView& elf) {
  const RelocationInfo info = info_of(r, elf);
  std::string text = raw_line("r_offset:", r.offset) + raw_line("r_info:", r.info) + raw_line("r_sym:", info.sym);
  if (info.three_types) text += raw_line("r_ssym:", info.ssym);
  text += raw_line("r_type:", info.type);
  if (info.three_types) text += raw_line("r_type2:", info.type2) + raw_line("r_type3:", info.type3);
  if (section.kind == RelocationKind::Rela) {
    // A negative addend of a 32-bit file is held sign-extended to 64 bits; the mask cuts it back
    // to its stored width, so -4 shows as 0xfffffffc.
    const uint64_t stored_bits = elf.is64 ? UINT64_MAX : UINT32_MAX;
    text += raw_line("r_addend:", static_cast<uint64_t>(r.addend) & stored_bits);
  }
  return text;
}

// The human-readable text is lines (a title, then rows, no line end after the last);
// the raw text is blocks that end in a line end, separated by "---" lines.
Rows text_rows(Sink& sink, bool human) { return Rows(sink, human ? "\n" : "---\n"); }

void add_error(Rows& rows, const std::string& message, bool human) {
  rows.add("error: " + message + (human ? "" : "\n"));
}

// The raw form lists the stored words, the human-readable form the addresses they expand to. One
// word can stand for several addresses, so the row number is counted apart from the entry index.
void append_relr(Rows& rows, const ElfRelocationSection& section, const ElfView& elf, bool human) {
  if (!human) {
    for (uint64_t i = 0; i < section.count; ++i) {
      Cursor c(section.bytes, i * relocation_entry_size(section.kind, elf.is64));
      rows.add(raw_line("relr:", c.word(elf.is64)));
    }
    return;
  }
  uint64_t index = 0;
  const size_t width = word_width(elf);
  for_each_relr_address(section, elf.is64, [&](uint64_t address) {
    rows.add(pad_left(dec(index++), 6) + ": " + hex_padded(address, width));
  });
}

void append_entries(Sink& sink, Rows& rows, const ElfRelocationSection& section, const ElfView& elf, bool human) {
  const TypeNames* names = type_names(elf.header.machine);
  const uint64_t entry_size = relocation_entry_size(section.kind, elf.is64);
  // Index of the first entry whose bytes are not yet released.
  uint64_t released = 0;
  for (uint64_t i = 0; i < section.count; ++i) {
    const ElfRelocation r = read_relocation(section, i, elf.is64);
    // Entries whose rows were handed over are done with; packed entries were decoded
    // from bytes of no fixed size.
    if (rows.add(human ? human_row(i, r, section, elf, names) : raw_block(r, section, elf)) && !section.packed) {
      // Covers the entries since the last release, including this one. With 24-byte entries, a
      // release at i = 99 covers bytes 0 to 2399, and the next at i = 149 starts at byte 2400.
      sink.release(section.bytes.data().subspan(released * entry_size, (i + 1 - released) * entry_size));
      released = i + 1;
    }
  }
}

}  // namespace

void append_relocations(Sink& sink, const ElfRelocationSection& section, const ElfView& elf, bool human) {
  Rows rows = text_rows(sink, human);
  if (human) rows.add(title(section, elf));
  // The title is already out, so the human-readable text still has its heading above the error.
  if (section.error) {
    add_error(rows, section.error->message, human);
    return;
  }
  // A symbol table error does not end the list, as offsets, types and addends can be shown without
  // names.
  if (section.symbols_error) add_error(rows, section.symbols_error->message, human);
  if (section.kind == RelocationKind::Relr) {
    append_relr(rows, section, elf, human);
  } else {
    append_entries(sink, rows, section, elf, human);
  }
  if (section.trailing != 0) add_error(rows, dec(section.trailing) + " bytes after the last entry", human);
  if (section.packed_error) add_error(rows, section.packed_error->message, human);
}

void record_relocation_unsupported(const ElfRelocationSection& section, const ElfView& elf,
                                   UnsupportedItems& unsupported) {
  if (section.kind == RelocationKind::Relr || section.error) return;
  const TypeNames* names = type_names(elf.header.machine);
  // The set drops repeats and records the types in ascending order.
  std::set<uint32_t> unknown;
  for (uint64_t i = 0; i < section.count; ++i) {
    // types_of returns its values by copy, so the loop does not depend on the decoded info, a
    // temporary that is gone before the body runs.
    for (uint32_t type : types_of(info_of(read_relocation(section, i, elf.is64), elf))) {
      if (!names || !names->find(type)) unknown.insert(type);
    }
  }
  if (unknown.empty()) return;
  // Looked up only once there is something to record, because elf_machine_name is given
  // `unsupported` as well.
  const std::string machine = elf_machine_name(elf.header.machine, unsupported);
  for (uint32_t type : unknown) unsupported.add("elf " + machine + " r_type: " + hex(type));
}

std::optional<std::string> relocation_symbol_name(const ElfRelocation& relocation, const ElfRelocationSection& section,
                                                  const ElfView& elf) {
  const uint32_t sym = info_of(relocation, elf).sym;
  // Rules out the cases for which symbol_columns returns a placeholder or nothing, so callers
  // never take "<bad index 9>" for a name.
  if (sym == 0 || section.symbols == nullptr || sym >= section.symbols->symbols.size()) return std::nullopt;
  return symbol_columns(sym, section, elf).name;
}

std::string relocation_note_text(const ElfRelocation& relocation, const ElfRelocationSection& section,
                                 const ElfView& elf) {
  const RelocationInfo info = info_of(relocation, elf);
  std::string text = type_text(info, type_names(elf.header.machine)) + "\t";
  if (info.sym != 0) text += symbol_columns(info.sym, section, elf).name;
  // A zero addend is left out after a symbol but kept without one, where the note would otherwise
  // end at the tab: the type, a tab and "0x0".
  if (section.kind != RelocationKind::Rela || (relocation.addend == 0 && info.sym != 0)) return text;
  // signed_hex writes the minus itself, so only a positive addend after a symbol needs a sign:
  // "name+0x8", "name-0x4", or "0x8" alone.
  if (info.sym != 0 && relocation.addend > 0) text += "+";
  return text + signed_hex(relocation.addend);
}

}  // namespace tessel
