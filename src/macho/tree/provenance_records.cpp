#include "macho/tree/provenance_records.hpp"

namespace tessel {
namespace {

const MachoSection* section_named(const MachoView& view, std::string_view name) {
  for (const MachoSection& section : view.sections) {
    if (as_text(name16_bytes(section.sectname)) == name) return &section;
  }
  return nullptr;
}

std::optional<Bytes> section_bytes(const MachoView& view, std::string_view name) {
  const MachoSection* section = section_named(view, name);
  if (section == nullptr || !section->has_file_data) return std::nullopt;
  return view.file.bytes(section->offset, section->size);
}

std::optional<Bytes> bytes_at_address(const MachoView& view, uint64_t address, uint64_t size) {
  for (const MachoSegment& segment : view.segments) {
    const uint64_t start = segment.vmaddr;
    const uint64_t length = segment.filesize;
    if (address < start || address - start > length || size > length - (address - start)) continue;
    return view.file.bytes(segment.fileoff + (address - start), size);
  }
  return std::nullopt;
}

}  // namespace

ProvenanceRecords macho_provenance_records(const std::shared_ptr<const MachoView>& view) {
  ProvenanceRecords records;
  auto buildinfo = section_bytes(*view, "__go_buildinfo");
  if (buildinfo && has_go_buildinfo_magic(*buildinfo)) {
    records.go_buildinfo = std::make_shared<const GoBuildInfo>(
        decode_go_buildinfo(*buildinfo, [&macho = *view](uint64_t address, uint64_t size) {
          return bytes_at_address(macho, address, size);
        }));
  }
  if (auto table = section_bytes(*view, "__gopclntab")) {
    const MachoSection* text = section_named(*view, "__text");
    records.go_functions =
        std::make_shared<const Result<GoFunctionTable>>(GoFunctionTable::parse(*table, text ? text->addr : 0));
  }
  return records;
}

}  // namespace tessel
