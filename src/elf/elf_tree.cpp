/*
 * Lays out a parsed ELF file as three numbered directories of text files: the header, the program
 * headers and the sections. Each section passes through section_entry, which fetches its bytes
 * once and hands them to the helpers that add a hex dump, a disassembly or a view for the
 * section's type. Symbol tables are the exception: they are shown from the tables already parsed
 * in the ElfView, not from the section's bytes. Missing data leads to an empty file, a placeholder
 * or an error entry, so one bad section does not stop the others.
 */
#include "elf/elf_tree.hpp"

#include <algorithm>

#include "disasm/disasm.hpp"
#include "fself/elf_printer.hpp"
#include "hexdump/hex_dump.hpp"
#include "text.hpp"

namespace tessel {
namespace {

Node header_entry(const ElfView& elf, MountContext& ctx) {
  std::string name = elf.is64 ? "00 Header (elf, 64bit)" : "00 Header (elf, 32bit)";
  return dir_node(std::move(name), {file_node("header", render_elf_header(elf.header, ctx))});
}

Node program_headers_entry(const ElfView& elf, MountContext& ctx) {
  std::vector<Node> children;
  const uint64_t n = elf.program_headers.size();
  // A file without program headers still gets the directory, with one placeholder file in it.
  if (n == 0) children.push_back(file_node("no headers", std::string(BLANK_FILE_TEXT)));
  for (uint64_t i = 0; i < n; ++i) {
    const ElfProgramHeader& header = elf.program_headers[i];
    children.push_back(dir_node(entry_index(i, n) + " " + p_type_text(header.type, true, ctx),
                                {file_node("human_readable", render_program_header(header, true, ctx)),
                                 file_node("raw", render_program_header(header, false, ctx))}));
  }
  return dir_node("01 Program Headers", std::move(children));
}

// The function symbols defined in section `section_index`, the split points of its listing.
DisasmSymbols function_symbols(const ElfView& elf, uint64_t section_index) {
  DisasmSymbols map;
  if (!elf.symtab) return map;
  const ElfSymbolTable& table = *elf.symtab;
  for (const ElfSymbol& symbol : table.symbols) {
    // The type is the low four bits of info: 0x12 is a global function (binding 1, type 2) and
    // passes. Undefined functions have index 0 and so match no real section.
    if ((symbol.info & 0xf) != STT_FUNC || symbol.shndx != section_index) continue;
    map.split_addresses.push_back(symbol.value);
    // Looked up before the name is checked, so a function without a readable name still splits the
    // listing but adds no name line. Functions sharing an address collect their names here in
    // symbol order.
    std::vector<std::string>& names = map.names_by_address[symbol.value];
    auto name = elf_string(elf.file, table.strings, symbol.name);
    if (name && !name->empty()) names.push_back(utf8_prefix(*name));
  }
  // Symbol tables need not be in address order, while the listing is cut at ascending addresses.
  // Duplicates stay in.
  std::stable_sort(map.split_addresses.begin(), map.split_addresses.end());
  return map;
}

void add_listing(const ElfView& elf, uint64_t index, std::optional<Bytes> bytes,
                 std::vector<Node>& children, MountContext& ctx) {
  const ElfSectionHeader& section = elf.sections[index];
  // Only sections flagged as executable are disassembled; the section's type is not asked.
  if (!(section.flags & SHF_EXECINSTR) || section.size == 0) return;
  auto engine = elf_disasm_engine(elf.header.machine, ctx);
  if (!engine || !bytes) return;
  children.push_back(file_node(
      "disasm.s", disasm_listing(*engine, section.addr, *bytes, function_symbols(elf, index))));
}

void add_type_specific(const ElfView& elf, const ElfSectionHeader& section,
                       std::optional<Bytes> bytes, std::vector<Node>& children,
                       MountContext& ctx) {
  // Captures the children by reference, so both views are appended straight to the section's own
  // list.
  auto add_symbol_table = [&](const std::optional<ElfSymbolTable>& table, const std::string& stem) {
    static const ElfSymbolTable no_symbols;
    // A table that could not be parsed is rendered as an empty one, so both files exist either
    // way. The empty table is static because the reference must outlive this expression.
    const ElfSymbolTable& shown = table ? *table : no_symbols;
    children.push_back(file_node(stem + ".human_readable", render_symbol_table(shown, elf, true, ctx)));
    children.push_back(file_node(stem + ".raw", render_symbol_table(shown, elf, false, ctx)));
  };
  switch (section.type) {
    case SHT_SYMTAB: add_symbol_table(elf.symtab, "symtab"); break;
    case SHT_DYNSYM: add_symbol_table(elf.dynsym, "dynsym"); break;
    case SHT_STRTAB:
      // Without bytes the list is made from an empty span and comes out empty.
      children.push_back(file_node("strings.list", string_table_list(bytes.value_or(Bytes{}))));
      break;
  }
}

Node section_entry(const ElfView& elf, uint64_t index, uint64_t count, MountContext& ctx) {
  const ElfSectionHeader& section = elf.sections[index];
  const std::string label = entry_index(index, count) + " ";
  auto raw_name = elf_string(elf.file, elf.section_names, section.name);
  if (!raw_name) {
    // The label keeps its number, so the entry holds its place among the sections even without a
    // name.
    return dir_node(label, error_entry("Cannot get section name: Invalid ELF section name offset"));
  }
  const std::string name = utf8_prefix(*raw_name);
  // Zero-fill sections occupy no bytes of the file, whatever their range says.
  std::optional<Bytes> bytes;
  if (section.type != SHT_NOBITS) bytes = elf.file.bytes(section.offset, section.size);

  std::vector<Node> children;
  // The dump is given the file offset, while the disassembly in add_listing counts from the
  // section's address.
  children.push_back(file_node("data.hex", bytes ? hex_dump(*bytes, section.offset) : std::string()));
  add_listing(elf, index, bytes, children, ctx);
  add_type_specific(elf, section, bytes, children, ctx);
  const uint16_t machine = elf.header.machine;
  children.push_back(file_node("section_header.human_readable",
                               render_section_header(machine, name, section, true, ctx)));
  children.push_back(file_node("section_header.raw",
                               render_section_header(machine, name, section, false, ctx)));
  return dir_node(label + name, std::move(children));
}

Node section_headers_entry(const ElfView& elf, MountContext& ctx) {
  const uint64_t n = elf.sections.size();
  std::vector<Node> children;
  children.reserve(std::max<uint64_t>(n, 1));
  // Entry 0 is written without reading the section, so it appears even when there are no sections
  // at all; the loop then starts at 1.
  children.push_back(dir_node(entry_index(0, n) + " NULL",
                              {file_node("null", std::string(BLANK_FILE_TEXT))}));
  for (uint64_t i = 1; i < n; ++i) children.push_back(section_entry(elf, i, n, ctx));
  return dir_node("02 Section Headers", std::move(children));
}

}  // namespace

std::vector<Node> build_elf_tree(const ElfView& elf, MountContext& ctx) {
  std::vector<Node> entries;
  entries.push_back(header_entry(elf, ctx));
  entries.push_back(program_headers_entry(elf, ctx));
  entries.push_back(section_headers_entry(elf, ctx));
  return entries;
}

std::string string_table_list(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t piece_start = 0;
  // Runs one step past the last byte so that a final string without a terminator is written too.
  // The size test must come first, or bytes[i] would read past the end.
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != 0) continue;
    // A newline goes before every string but the first. The bytes 0, 'a', 0 give an empty line,
    // "a" and another empty line, because the end of the table closes a last, empty string.
    if (piece_start != 0) out.push_back('\n');
    out.append(utf8_prefix(bytes.subspan(piece_start, i - piece_start)));
    piece_start = i + 1;
  }
  return out;
}

}  // namespace tessel
