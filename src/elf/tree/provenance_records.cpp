#include "elf/tree/provenance_records.hpp"

namespace tessel {
namespace {

// The bytes of the first section named `name`; nothing when there is none or its bytes
// are not in the file.
std::optional<Bytes> section_bytes(const ElfView& elf, std::string_view name) {
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type == SHT_NOBITS) continue;
    auto section_name = elf_string(elf.section_names, section.name);
    if (section_name && as_text(*section_name) == name) return elf.file.bytes(section.offset, section.size);
  }
  return std::nullopt;
}

}  // namespace

ProvenanceRecords elf_provenance_records(const std::shared_ptr<const ElfView>& view) {
  ProvenanceRecords records;
  auto buildinfo = section_bytes(*view, ".go.buildinfo");
  if (buildinfo && has_go_buildinfo_magic(*buildinfo)) {
    records.go_buildinfo = std::make_shared<const GoBuildInfo>(
        decode_go_buildinfo(*buildinfo, [&elf = *view](uint64_t address, uint64_t size) {
          return elf_bytes_at_address(elf, address, size);
        }));
  }
  return records;
}

}  // namespace tessel
