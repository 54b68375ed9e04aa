/*
 * Writes ELF file headers, program headers, section headers and symbol tables as text. Names come
 * from tables that the macro X expands from shared lists; a value without a name gets a fallback
 * text, and the header functions report unnamed values to UnsupportedItems while they render.
 * Symbol tables go row by row into a Sink without such reports, so record_symbol_table_unsupported
 * makes a pass of its own over the symbols. render_symbol_table joins both steps for a caller that
 * wants one string.
 */
#include "elf/text/header_text.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/named_values.hpp"
#include "base/text.hpp"
#include "elf/read/constants.hpp"

namespace tessel {

namespace {

// The name tables are expanded from the lists of elf/read/constants.hpp, in list order.
#define X(id, value, text) {id, text},

// ---- File header ----

constexpr NamedValue MACHINE_NAMES[] = {TESSEL_ELF_MACHINES(X)};

constexpr NamedValue CLASS_NAMES[] = {TESSEL_ELF_CLASSES(X)};

constexpr NamedValue DATA_NAMES[] = {TESSEL_ELF_DATA_ENCODINGS(X)};

// Serves the values below 64; os_abi_text sends the higher ones to the tables per machine.
constexpr NamedValue OS_ABI_NAMES[] = {TESSEL_ELF_OS_ABIS(X)};

// Machines reuse the same numbers from 64 up with different meanings, so each has a table of its
// own and e_machine must be known to pick it.
constexpr NamedValue ARM_OS_ABI_NAMES[] = {TESSEL_ELF_ARM_OS_ABIS(X)};
constexpr NamedValue TI_C6000_OS_ABI_NAMES[] = {TESSEL_ELF_C6000_OS_ABIS(X)};
constexpr NamedValue AMDGPU_OS_ABI_NAMES[] = {TESSEL_ELF_AMDGPU_OS_ABIS(X)};

constexpr NamedValue FILE_TYPE_NAMES[] = {TESSEL_ELF_FILE_TYPES(X)};

constexpr std::string_view UNKNOWN = "Unknown";

// The name of `value` in `table`, or "Unknown".
std::string name_or_unknown(NameTable table, uint64_t value) {
  auto name = find_name(table, value);
  return std::string(name ? *name : UNKNOWN);
}

// The same, with `description` recorded when the value has no name.
std::string name_or_unknown(NameTable table, uint64_t value,
                            const std::string& description, UnsupportedItems& unsupported) {
  // Adds `description` in just the case where the lookup below fails too and "Unknown" is
  // returned.
  if (!find_name(table, value)) unsupported.add(description);
  return name_or_unknown(table, value);
}

// Values 64 to 255 are named per machine.
std::string machine_os_abi_text(uint8_t os_abi, uint16_t machine, UnsupportedItems& unsupported) {
  switch (machine) {
    case EM_ARM:
      return name_or_unknown(ARM_OS_ABI_NAMES, os_abi, "elf arm OS ABI: " + dec(os_abi), unsupported);
    case EM_TI_C6000:
      return name_or_unknown(TI_C6000_OS_ABI_NAMES, os_abi, "elf TI_C6000 OS ABI: " + dec(os_abi),
                             unsupported);
    case EM_AMDGPU:
      return name_or_unknown(AMDGPU_OS_ABI_NAMES, os_abi, "elf AMDGPU OS ABI: " + dec(os_abi), unsupported);
    default:
      // The machine goes into the description as well, because the value has no meaning without
      // it.
      unsupported.add("elf arch specific OS ABI: e_machine " + dec(machine) + ", os_abi " +
                          dec(os_abi));
      return std::string(UNKNOWN);
  }
}

std::string os_abi_text(uint8_t os_abi, uint16_t machine, UnsupportedItems& unsupported) {
  // 63 is thus still looked up in the common table, and 64 in the one of the machine.
  if (os_abi >= 64) return machine_os_abi_text(os_abi, machine, unsupported);
  return name_or_unknown(OS_ABI_NAMES, os_abi, "elf OS ABI: os_abi " + dec(os_abi), unsupported);
}

// Names come first, then the two reserved ranges, and only a value outside both is recorded as
// unsupported. The processor range must be tested before the OS range, whose test it would also
// pass: 0xff01 gives "Processor Specific: (65281)" and 0xfe10 gives "OS Specific: (65040)".
std::string elf_type_text(uint16_t type, UnsupportedItems& unsupported) {
  if (auto name = find_name(FILE_TYPE_NAMES, type)) return std::string(*name);
  if (type >= 0xff00) return "Processor Specific: (" + dec(type) + ")";
  if (type >= 0xfe00) return "OS Specific: (" + dec(type) + ")";
  unsupported.add("elf file type: " + dec(type));
  return "Unknown: " + dec(type);
}

// 1 is EV_CURRENT; another version is shown as a bare number and not recorded.
std::string ident_version_text(uint8_t version) {
  return version == 1 ? "1 (current)" : dec(version);
}

// Two hex digits per byte, so the text of an ELF file begins with "7f 45 4c 46".
std::string ident_bytes_text(const std::array<uint8_t, 16>& ident) {
  std::vector<std::string> bytes;
  for (uint8_t byte : ident) bytes.push_back(hex_digits(byte, 2));
  return join(bytes, " ");
}

// Header lines put their values in the 38th column.
std::string header_line(std::string_view label, std::string_view value) {
  return "  " + pad_right(label, 35) + std::string(value) + "\n";
}

// ---- Program headers ----

constexpr NamedValue P_TYPE_NAMES[] = {TESSEL_ELF_PROGRAM_HEADER_TYPES(X)};
// The processor range is shared between machines: 0x70000001 is PT_ARM_EXIDX on ARM and
// PT_MIPS_RTPROC on MIPS. Merging these tables would give wrong names.
constexpr NamedValue ARM_P_TYPE_NAMES[] = {TESSEL_ELF_ARM_PROGRAM_HEADER_TYPES(X)};
constexpr NamedValue MIPS_P_TYPE_NAMES[] = {TESSEL_ELF_MIPS_PROGRAM_HEADER_TYPES(X)};
constexpr NamedValue AARCH64_P_TYPE_NAMES[] = {TESSEL_ELF_AARCH64_PROGRAM_HEADER_TYPES(X)};
constexpr NamedValue RISCV_P_TYPE_NAMES[] = {TESSEL_ELF_RISCV_PROGRAM_HEADER_TYPES(X)};

// Other machines get an empty table, in which p_type_name finds nothing and goes on to the common
// types.
NameTable machine_p_type_names(uint16_t machine) {
  switch (machine) {
    case EM_ARM: return ARM_P_TYPE_NAMES;
    case EM_MIPS:
    case EM_MIPS_RS3_LE: return MIPS_P_TYPE_NAMES;
    case EM_AARCH64: return AARCH64_P_TYPE_NAMES;
    case EM_RISCV: return RISCV_P_TYPE_NAMES;
  }
  return {};
}

// A processor-range value is first looked up among the machine's own types.
std::optional<std::string_view> p_type_name(uint16_t machine, uint32_t p_type) {
  if (p_type >= PT_LOPROC && p_type <= PT_HIPROC) {
    if (auto name = find_name(machine_p_type_names(machine), p_type)) return name;
  }
  return find_name(P_TYPE_NAMES, p_type);
}

constexpr NamedValue P_FLAG_LETTERS[] = {TESSEL_ELF_PROGRAM_HEADER_FLAGS(X)};

}  // namespace

// The flag names are single letters, so they are joined without a separator. Bits that have no
// letter are left out of the text and recorded as one decimal number; flags of 0 give an empty
// string.
std::string p_flags_text(uint32_t flags, UnsupportedItems& unsupported) {
  std::vector<std::string> letters;
  const uint64_t rest = collect_flag_names(P_FLAG_LETTERS, flags, letters);
  if (rest != 0) unsupported.add("Unsupported p_flags: " + dec(rest));
  return join(letters, "");
}

namespace {

std::string program_header_line(std::string_view label, std::string_view value) {
  return pad_right(label, 11) + std::string(value) + "\n";
}

// ---- Section headers ----

constexpr NamedValue SH_TYPE_NAMES[] = {TESSEL_ELF_SECTION_TYPES(X)};

// Consulted for EM_X86_64 alone, since other machines use the same numbers differently: 0x70000001
// is an unwind section on x86-64 and SHT_ARM_EXIDX on ARM.
constexpr NamedValue X86_64_SH_TYPE_NAMES[] = {TESSEL_ELF_X86_64_SECTION_TYPES(X)};

// Taken in the list's order (see TESSEL_ELF_SECTION_FLAGS).
constexpr NamedValue SH_FLAG_NAMES[] = {TESSEL_ELF_SECTION_FLAGS(X)};

}  // namespace

// The common names are tried before those of the machine, the reverse of p_type_name. The recorded
// description includes e_machine, as the meaning of a processor type depends on it.
std::string sh_type_text(uint16_t machine, uint32_t type, UnsupportedItems& unsupported) {
  if (auto name = find_name(SH_TYPE_NAMES, type)) return std::string(*name);
  if (machine == EM_X86_64) {
    if (auto name = find_name(X86_64_SH_TYPE_NAMES, type)) return std::string(*name);
  }
  unsupported.add("elf e_machine: " + hex(machine) + " sh_type: " + hex(type));
  return std::string(UNKNOWN);
}

// Bits without a name do not appear in the text; they are recorded together as one hex number.
std::string sh_flags_text(uint64_t flags, UnsupportedItems& unsupported) {
  std::vector<std::string> names;
  const uint64_t rest = collect_flag_names(SH_FLAG_NAMES, flags, names);
  if (rest != 0) unsupported.add("elf sh_flags: " + hex(rest));
  return join(names, " ");
}

namespace {

// Adds no line feed, unlike program_header_line: render_section_header joins its lines itself.
std::string section_header_line(std::string_view label, std::string_view value) {
  return pad_right(label, 15) + std::string(value);
}

// ---- Symbol tables ----

constexpr std::string_view SYMBOL_TABLE_TITLE =
    "   Num: Value             Size Type    Bind   Vis       Ndx Name";

constexpr NamedValue SYMBOL_TYPE_NAMES[] = {TESSEL_ELF_SYMBOL_TYPES(X)};

constexpr NamedValue SYMBOL_BIND_NAMES[] = {TESSEL_ELF_SYMBOL_BINDINGS(X)};

// Indexed by the low two bits of st_other, so the order must stay that of the values 0 to 3, and
// the four entries cover every index.
constexpr std::string_view VISIBILITY_NAMES[] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};

constexpr NamedValue SPECIAL_SECTION_INDEX_NAMES[] = {TESSEL_ELF_SPECIAL_SECTION_INDEXES(X)};

#undef X

// st_info packs the binding into its upper four bits and the type into its lower four: 0x12 is
// binding 1 (global) and type 2 (function).
uint8_t symbol_type(const ElfSymbol& symbol) { return symbol.info & 0xf; }
uint8_t symbol_bind(const ElfSymbol& symbol) { return symbol.info >> 4; }

// Special indexes such as SHN_ABS are no section numbers and are shown by name; an index without a
// name is shown in decimal.
std::string section_index_text(uint16_t shndx) {
  auto name = find_name(SPECIAL_SECTION_INDEX_NAMES, shndx);
  return name ? std::string(*name) : dec(shndx);
}

// A section symbol takes the name of its section, but only a name that is whole valid UTF-8.
std::string section_symbol_name(uint16_t shndx, const ElfView& elf) {
  // The bound turns away the reserved indexes, which lie far above the section count of an
  // ordinary file, and covers a view whose sections could not be read and are empty.
  if (shndx == SHN_UNDEF || shndx >= elf.sections.size()) return "";
  auto name = elf_string(elf.section_names, elf.sections[shndx].name);
  if (!name || !is_valid_utf8(*name)) return "";
  return column_name(*name);
}

// Section symbols usually have no name of their own, so st_name is not consulted for them. A name
// that cannot be read gives an empty string, never an error.
std::string symbol_name(const ElfSymbol& symbol, const ElfSymbolTable& table, const ElfView& elf) {
  if (symbol_type(symbol) == STT_SECTION) return section_symbol_name(symbol.shndx, elf);
  auto name = elf_string(table.strings, symbol.name);
  return name ? column_name(*name) : "";
}

std::string symbol_line(size_t index, const ElfSymbol& symbol, const ElfSymbolTable& table,
                        const ElfView& elf) {
  // The widths follow the columns of SYMBOL_TABLE_TITLE, so the two must change together. The name
  // comes last because its length is not bounded; when it is empty, the row ends in a space.
  std::vector<std::string> fields = {
      pad_left(dec(index), 6) + ":",
      hex_padded(symbol.value, 16),
      pad_left(dec(symbol.size), 5),
      pad_right(name_or_unknown(SYMBOL_TYPE_NAMES, symbol_type(symbol)), 7),
      pad_right(name_or_unknown(SYMBOL_BIND_NAMES, symbol_bind(symbol)), 6),
      pad_right(VISIBILITY_NAMES[symbol.other & 0x3], 9),
      pad_left(section_index_text(symbol.shndx), 3),
      symbol_name(symbol, table, elf),
  };
  return join(fields, " ");
}

void append_symbol_table_human(Sink& sink, const ElfSymbolTable& table, const ElfView& elf) {
  sink.out().append(SYMBOL_TABLE_TITLE);
  for (size_t i = 0; i < table.symbols.size(); ++i) {
    // The line feed goes before each row, so the text has none at its end and an empty table is
    // the title alone.
    sink.out().push_back('\n');
    sink.out().append(symbol_line(i, table.symbols[i], table, elf));
    // Called after a whole row, so the sink never gets a checkpoint in the middle of one.
    sink.checkpoint();
  }
}

std::string symbol_raw_line(std::string_view label, uint64_t value) {
  return pad_right(label, 11) + hex(value) + "\n";
}

// The fields stand in the order of a 64-bit record, whatever the class of the file.
std::string symbol_raw_block(const ElfSymbol& symbol) {
  return symbol_raw_line("st_name:", symbol.name) + symbol_raw_line("st_info:", symbol.info) +
         symbol_raw_line("st_other:", symbol.other) + symbol_raw_line("st_shndx:", symbol.shndx) +
         symbol_raw_line("st_value:", symbol.value) + symbol_raw_line("st_size:", symbol.size);
}

void append_symbol_table_raw(Sink& sink, const ElfSymbolTable& table) {
  for (size_t i = 0; i < table.symbols.size(); ++i) {
    // The separator stands between blocks only: one symbol gives no "---", and an empty table
    // gives no text at all.
    if (i != 0) sink.out().append("---\n");
    sink.out().append(symbol_raw_block(table.symbols[i]));
    sink.checkpoint();
  }
}

}  // namespace

std::string elf_machine_name(uint16_t machine, UnsupportedItems& unsupported) {
  return name_or_unknown(MACHINE_NAMES, machine, "elf machine: " + dec(machine), unsupported);
}

std::string render_elf_header(const ElfHeader& header, UnsupportedItems& unsupported) {
  const auto& ident = header.ident;
  // Positions in e_ident: 4 is the class, 5 the byte order and 6 the version; 7 and 8, used below,
  // are the OS ABI and its version.
  uint8_t elf_class = ident[4];
  uint8_t data = ident[5];
  uint8_t version = ident[6];
  std::string text = "ELF Header:\n";
  text += "  Magic:   " + ident_bytes_text(ident) + "\n";
  text += header_line("Class:",
                      name_or_unknown(CLASS_NAMES, elf_class, "elf class: " + dec(elf_class), unsupported));
  text +=
      header_line("Data:", name_or_unknown(DATA_NAMES, data, "elf data type: " + dec(data), unsupported));
  text += header_line("Version:", ident_version_text(version));
  text += header_line("OS/ABI:", os_abi_text(ident[7], header.machine, unsupported));
  text += header_line("ABI Version:", dec(ident[8]));
  text += header_line("Type:", elf_type_text(header.type, unsupported));
  text += header_line("Machine:", elf_machine_name(header.machine, unsupported));
  text += header_line("Version:", hex(version));
  text += header_line("Entry point address:", hex(header.entry));
  text += header_line("Start of program headers:", dec(header.phoff) + " (bytes into file)");
  text += header_line("Start of section headers:", dec(header.shoff) + " (bytes into file)");
  text += header_line("Flags:", dec(header.flags));
  text += header_line("Size of this header:", dec(header.ehsize) + " (bytes)");
  text += header_line("Size of program headers:", dec(header.phentsize) + " (bytes)");
  // The counts and the string table index are shown as stored in the header, without following the
  // extended numbering: a file whose real program header count is in section header 0 shows 65535
  // here.
  text += header_line("Number of program headers:", dec(header.phnum));
  text += header_line("Size of section headers:", dec(header.shentsize) + " (bytes)");
  text += header_line("Number of section headers:", dec(header.shnum));
  text += header_line("Section header string table index:", dec(header.shstrndx));
  return text;
}

std::string p_type_text(uint16_t machine, uint32_t p_type, bool human, UnsupportedItems& unsupported) {
  // The raw form returns before the lookup, so an unnamed type is recorded only for the human
  // form.
  if (!human) return hex(p_type);
  auto name = p_type_name(machine, p_type);
  if (!name) unsupported.add("elf p_type: " + dec(p_type));
  return std::string(name.value_or(UNKNOWN));
}

std::string render_program_header(uint16_t machine, const ElfProgramHeader& header, bool human,
                                  UnsupportedItems& unsupported) {
  // Worked out before the other lines, so unnamed flags are recorded ahead of an unnamed type.
  std::string flags = human ? p_flags_text(header.flags, unsupported) : hex(header.flags);
  return program_header_line("p_type:", p_type_text(machine, header.type, human, unsupported)) +
         program_header_line("p_flags:", flags) +
         program_header_line("p_offset:", hex(header.offset)) +
         program_header_line("p_vaddr:", hex(header.vaddr)) +
         program_header_line("p_paddr:", hex(header.paddr)) +
         program_header_line("p_filesz:", hex(header.filesz)) +
         program_header_line("p_memsz:", hex(header.memsz)) +
         program_header_line("p_align:", hex(header.align));
}

// `name` comes from the caller, since the header holds no more than an offset into the name table;
// the raw form shows that offset and ignores `name`.
std::string render_section_header(uint16_t machine, std::string_view name,
                                  const ElfSectionHeader& header, bool human, UnsupportedItems& unsupported) {
  std::vector<std::string> lines = {
      section_header_line("sh_name:", human ? std::string(name) : dec(header.name)),
      section_header_line("sh_type:",
                          human ? sh_type_text(machine, header.type, unsupported) : hex(header.type)),
      section_header_line("sh_flags:",
                          human ? sh_flags_text(header.flags, unsupported) : hex(header.flags)),
      section_header_line("sh_addr:", hex(header.addr)),
      section_header_line("sh_offset:", dec(header.offset)),
      section_header_line("sh_size:", dec(header.size)),
      section_header_line("sh_link:", dec(header.link)),
      section_header_line("sh_info:", dec(header.info)),
      section_header_line("sh_addralign:", dec(header.addralign)),
      section_header_line("sh_entsize:", dec(header.entsize)),
  };
  // The text ends in an unterminated line of two spaces.
  return join(lines, "\n") + "\n  ";
}

// Must agree with the lookups of symbol_line, which shows "Unknown" for the same types and
// bindings without recording them. A description is added for each symbol concerned, so the same
// one may be added many times.
void record_symbol_table_unsupported(const ElfSymbolTable& table, UnsupportedItems& unsupported) {
  for (const ElfSymbol& symbol : table.symbols) {
    uint8_t type = symbol_type(symbol);
    uint8_t bind = symbol_bind(symbol);
    if (!find_name(SYMBOL_TYPE_NAMES, type)) unsupported.add("Unsupported st_type: " + dec(type));
    if (!find_name(SYMBOL_BIND_NAMES, bind)) unsupported.add("Unsupported st_bind: " + dec(bind));
    // Indexes from SHN_LORESERVE (0xff00) up are not section numbers. SHN_ABS and SHN_COMMON have
    // a fixed meaning and are passed over; an index of 0xff01 is recorded as 65281.
    if (symbol.shndx >= SHN_LORESERVE && symbol.shndx != SHN_ABS && symbol.shndx != SHN_COMMON) {
      unsupported.add("Unsupported OS-specific st_shndx: " + dec(symbol.shndx));
    }
  }
}

// Reports no unnamed values; a caller that wants them calls record_symbol_table_unsupported as
// well.
void append_symbol_table(Sink& sink, const ElfSymbolTable& table, const ElfView& elf, bool human) {
  if (human) {
    append_symbol_table_human(sink, table, elf);
  } else {
    append_symbol_table_raw(sink, table);
  }
}

// Gives other files the name exactly as the human table shows it, section symbols included.
std::string elf_symbol_name(const ElfSymbol& symbol, const ElfSymbolTable& table, const ElfView& elf) {
  return symbol_name(symbol, table, elf);
}

std::string render_symbol_table(const ElfSymbolTable& table, const ElfView& elf, bool human,
                                UnsupportedItems& unsupported) {
  // The raw form prints numbers alone, so there is no missing name to record.
  if (human) record_symbol_table_unsupported(table, unsupported);
  StringSink sink;
  append_symbol_table(sink, table, elf, human);
  // The sink is local and about to go, so its text is moved out instead of copied.
  return std::move(sink.out());
}

}  // namespace tessel
