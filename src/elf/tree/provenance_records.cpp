#include "elf/tree/provenance_records.hpp"

namespace tessel {
namespace {

std::optional<ElfSectionHeader> section_named(const ElfView& elf, std::string_view name);

// The bytes of the first section named `name`; nothing when there is none or its bytes
// are not in the file.
std::optional<Bytes> section_bytes(const ElfView& elf, std::string_view name) {
  auto section = section_named(elf, name);
  if (!section || section->type == SHT_NOBITS) return std::nullopt;
  return elf.file.bytes(section->offset, section->size);
}

std::optional<ElfSectionHeader> section_named(const ElfView& elf, std::string_view name) {
  for (const ElfSectionHeader& section : elf.sections) {
    auto section_name = elf_string(elf.section_names, section.name);
    if (section_name && as_text(*section_name) == name) return section;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Result<GoFunctionTable>> elf_go_function_table(const ElfView& elf) {
  auto bytes = section_bytes(elf, ".gopclntab");
  if (!bytes) return std::nullopt;
  auto text = section_named(elf, ".text");
  return GoFunctionTable::parse(*bytes, text ? text->addr : 0);
}

ProvenanceRecords elf_provenance_records(const std::shared_ptr<const ElfView>& view) {
  ProvenanceRecords records;
  auto buildinfo = section_bytes(*view, ".go.buildinfo");
  if (buildinfo && has_go_buildinfo_magic(*buildinfo)) {
    records.go_buildinfo = std::make_shared<const GoBuildInfo>(
        decode_go_buildinfo(*buildinfo, [&elf = *view](uint64_t address, uint64_t size) {
          return elf_bytes_at_address(elf, address, size);
        }));
  }
  if (auto table = elf_go_function_table(*view)) {
    records.go_functions = std::make_shared<const Result<GoFunctionTable>>(std::move(*table));
  }
  return records;
}

}  // namespace tessel
