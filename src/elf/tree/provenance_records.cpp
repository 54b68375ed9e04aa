#include "elf/tree/provenance_records.hpp"

#include "dwarf/tree/debug_files.hpp"
#include "elf/read/note_constants.hpp"
#include "elf/read/notes.hpp"

namespace tessel {
namespace {

// The bytes of the first section named `name`; nothing when there is none or its bytes
// are not in the file.
std::optional<Bytes> section_bytes(const ElfView& elf, std::string_view name) {
  auto section = elf_section_named(elf, name);
  if (!section || section->type == SHT_NOBITS) return std::nullopt;
  return elf.file.bytes(section->offset, section->size);
}

// The strings of `.comment`, each a producer (compilers, linkers).
void add_comment_producers(const ElfView& elf, std::vector<ProducerRecord>& producers) {
  auto bytes = section_bytes(elf, ".comment");
  if (!bytes) return;
  std::string_view rest = as_text(*bytes);
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    const std::string_view text = rest.substr(0, end);
    if (!text.empty()) producers.push_back(ProducerRecord{".comment", std::string(text)});
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
}

// The DW_AT_producer of the compile units.
void add_debug_info_producers(const DwarfFiles* debug, std::vector<ProducerRecord>& producers) {
  if (!debug) return;
  for (std::string& producer : debug->producers()) {
    producers.push_back(ProducerRecord{"DW_AT_producer", std::move(producer)});
  }
}

// The packaging metadata notes (owner "FDO") of every note section: the JSON that
// names the distribution package the file belongs to.
void add_package_producers(const ElfView& elf, std::vector<ProducerRecord>& producers) {
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type != SHT_NOTE) continue;
    auto bytes = elf.file.bytes(section.offset, section.size);
    if (!bytes) continue;
    ElfNoteReader notes(ByteReader(*bytes, elf.file.big_endian()), note_alignment(section.addralign));
    while (auto note = notes.next()) {
      if (as_text(note_owner(*note)) != "FDO" || note->type != NT_FDO_PACKAGING_METADATA) continue;
      const std::string_view json = as_text(note->desc);
      producers.push_back(ProducerRecord{".note.package", std::string(json.substr(0, json.find('\0')))});
    }
  }
}

// The value of the first symbol of .symtab named `name`.
std::optional<uint64_t> symbol_value(const ElfView& elf, std::string_view name) {
  if (!elf.symtab) return std::nullopt;
  for (const ElfSymbol& symbol : elf.symtab->symbols) {
    auto symbol_name = elf_string(elf.symtab->strings, symbol.name);
    if (symbol_name && as_text(*symbol_name) == name) return symbol.value;
  }
  return std::nullopt;
}

// A program linked by the system linker (cgo, -linkmode=external) keeps its table
// inside .data.rel.ro, between the symbols runtime.pclntab and runtime.epclntab.
std::optional<Bytes> pclntab_between_symbols(const ElfView& elf) {
  auto start = symbol_value(elf, "runtime.pclntab");
  auto end = symbol_value(elf, "runtime.epclntab");
  if (!start || !end || *end <= *start) return std::nullopt;
  return elf_bytes_at_address(elf, *start, *end - *start);
}

}  // namespace

std::optional<Result<GoFunctionTable>> elf_go_function_table(const ElfView& elf) {
  auto bytes = section_bytes(elf, ".gopclntab");
  if (!bytes) bytes = pclntab_between_symbols(elf);
  if (!bytes) return std::nullopt;
  auto text = elf_section_named(elf, ".text");
  return GoFunctionTable::parse(*bytes, text ? text->addr : 0);
}

ProvenanceRecords elf_provenance_records(const ElfView& elf, const DwarfFiles* debug) {
  ProvenanceRecords records;
  auto buildinfo = section_bytes(elf, ".go.buildinfo");
  if (buildinfo && has_go_buildinfo_magic(*buildinfo)) {
    records.go_buildinfo = std::make_shared<const GoBuildInfo>(
        decode_go_buildinfo(*buildinfo, [&elf](uint64_t address, uint64_t size) {
          return elf_bytes_at_address(elf, address, size);
        }));
  }
  add_comment_producers(elf, records.producers);
  add_debug_info_producers(debug, records.producers);
  add_package_producers(elf, records.producers);
  if (auto list = section_bytes(elf, ".dep-v0")) {
    records.rust_dependencies = std::make_shared<const RustDependencyList>(decode_rust_dep_list(*list));
  }
  if (auto table = elf_go_function_table(elf)) {
    records.go_functions = std::make_shared<const Result<GoFunctionTable>>(std::move(*table));
  }
  return records;
}

}  // namespace tessel
