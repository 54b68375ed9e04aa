#include "macho/tree/provenance_records.hpp"

namespace tessel {
namespace {

std::optional<Bytes> section_bytes(const MachoView& view, std::string_view name) {
  for (const MachoSection& section : view.sections) {
    if (section.has_file_data && as_text(name16_bytes(section.sectname)) == name) {
      return view.file.bytes(section.offset, section.size);
    }
  }
  return std::nullopt;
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
  return records;
}

}  // namespace tessel
