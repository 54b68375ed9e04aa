/*
 * Gathers the traces of a file's build tools into one ProvenanceRecords: producer lines from the
 * build version commands and debug information, and the Go data of two sections. Sections are
 * found by name, and their bytes are handed to the Go decoders. The build information decoder also
 * gets a callback that turns virtual addresses into file bytes through the segments. A source that
 * is absent leaves its record unset or adds no line.
 */
#include "macho/tree/provenance_records.hpp"

#include "dwarf/tree/debug_files.hpp"
#include "macho/read/constants.hpp"
#include "macho/text/load_command_text.hpp"
#include "macho/text/version_text.hpp"

namespace tessel {
namespace {

// Compares the section name without its segment, so the first match in file order wins; the
// pointer refers into view.sections and is null when no name matches.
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

// Translates a virtual address to file bytes by the first segment that holds the whole range. The
// length is filesize, since memory beyond it has no bytes in the file.
std::optional<Bytes> bytes_at_address(const MachoView& view, uint64_t address, uint64_t size) {
  for (const MachoSegment& segment : view.segments) {
    const uint64_t start = segment.vmaddr;
    const uint64_t length = segment.filesize;
    // Subtracting instead of adding keeps large addresses and sizes from wrapping. With start
    // 0x1000 and length 0x200, address 0x11f0 leaves 0x10 bytes: a size of 0x10 passes and 0x11
    // moves on to the next segment.
    if (address < start || address - start > length || size > length - (address - start)) continue;
    return view.file.bytes(segment.fileoff + (address - start), size);
  }
  return std::nullopt;
}

// The DW_AT_producer of the compile units.
void add_debug_info_producers(const DwarfFiles* debug, std::vector<ProducerRecord>& producers) {
  if (!debug) return;
  for (std::string& producer : debug->producers()) {
    producers.push_back(ProducerRecord{"DW_AT_producer", std::move(producer)});
  }
}

// The platform and the tools of each LC_BUILD_VERSION.
void add_build_version_producers(const MachoView& view, std::vector<ProducerRecord>& producers) {
  for (const LoadCommandRef& command : view.load_commands.commands) {
    const auto* build = std::get_if<BuildVersionCommand>(&command.record);
    if (build == nullptr) continue;
    producers.push_back(ProducerRecord{"LC_BUILD_VERSION", "platform " + platform_text(build->platform, true) +
                                                               " minos " + version_text(build->minos, true) +
                                                               " sdk " + version_text(build->sdk, true)});
    // A command without decoded tools still gets its platform line above and adds no tool lines.
    for (const BuildToolVersion& tool : build->tools.value_or(std::vector<BuildToolVersion>{})) {
      producers.push_back(ProducerRecord{"LC_BUILD_VERSION", "tool " + tool_text(tool.tool, true) + " " +
                                                                 version_text(tool.version, true)});
    }
  }
}

}  // namespace

ProvenanceRecords macho_provenance_records(const MachoView& view, const DwarfFiles* debug) {
  ProvenanceRecords records;
  add_build_version_producers(view, records.producers);
  add_debug_info_producers(debug, records.producers);
  auto buildinfo = section_bytes(view, "__go_buildinfo");
  // The section name alone is not enough: without the magic, go_buildinfo stays unset.
  if (buildinfo && has_go_buildinfo_magic(*buildinfo)) {
    records.go_buildinfo = std::make_shared<const GoBuildInfo>(
        decode_go_buildinfo(*buildinfo, [&view](uint64_t address, uint64_t size) {
          return bytes_at_address(view, address, size);
        }));
  }
  if (auto table = section_bytes(view, "__gopclntab")) {
    // Without a `__text` section the parser gets 0 as the text address. A failed parse is stored
    // too, because the record holds the Result.
    const MachoSection* text = section_named(view, "__text");
    records.go_functions =
        std::make_shared<const Result<GoFunctionTable>>(GoFunctionTable::parse(*table, text ? text->addr : 0));
  }
  return records;
}

}  // namespace tessel
