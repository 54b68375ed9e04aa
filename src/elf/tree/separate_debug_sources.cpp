#include "elf/tree/separate_debug_sources.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "debugfile/debug_file.hpp"
#include "dwarf/tree/debug_files.hpp"
#include "elf/read/debug_links.hpp"
#include "elf/tree/debug_input.hpp"

namespace tessel {
namespace {

using DebugLinkName = std::pair<std::string, uint32_t>;

// Where the debug file is: by build ID first, then by debug link (its CRC-32 checked).
std::optional<std::string> find_separate_debug_file(const PlanOptions& options, const std::vector<uint8_t>& build_id,
                                                    const std::optional<DebugLinkName>& link) {
  const std::vector<std::string> directories = debug_directories(options.debug_directories);
  DebugFileSearch search = find_debug_file(build_id_candidates(build_id, directories));
  if (!search.found && link) {
    search = find_debug_file(debuglink_candidates(options.file_path, link->first, directories), crc32_check(link->second));
  }
  return search.found;
}

// The debug information of the debug file at `path`, read from a private copy.
FoundDebugFiles read_debug_file(const std::string& path) {
  std::optional<HeldDwarfInput> held = read_elf_debug_input(path);
  if (!held) return {};
  return {std::move(held->holds), DwarfFiles::make(std::move(held->input))};
}

}  // namespace

std::shared_ptr<const SourceLines> separate_debug_sources(const ElfView& elf, const PlanOptions& options) {
  if (options.file_path.empty()) return nullptr;
  const ElfDebugFileNames names = debug_file_names(elf);
  std::vector<uint8_t> build_id;
  if (names.build_id && names.build_id->size() >= 2) build_id.assign(names.build_id->begin(), names.build_id->end());
  std::optional<DebugLinkName> link;
  if (names.link) link.emplace(utf8_prefix(names.link->name), names.link->crc);
  if (build_id.empty() && !link) return nullptr;
  return deferred_source_lines([options, build_id, link]() -> FoundDebugFiles {
    const std::optional<std::string> path = find_separate_debug_file(options, build_id, link);
    return path ? read_debug_file(*path) : FoundDebugFiles{};
  });
}

}  // namespace tessel
