#include "elf/tree/separate_debug_sources.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "debugfile/debug_file.hpp"
#include "dwarf/tree/debug_files.hpp"
#include "elf/read/debug_links.hpp"
#include "elf/tree/debug_input.hpp"
#include "input/private_input.hpp"
#include "input/scratch_file.hpp"

namespace tessel {
namespace {

constexpr uint8_t ELF_CLASS_64 = 2;
constexpr uint64_t ELF_CLASS_OFFSET = 4;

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
  Result<PrivateInput> copy = copy_input(path, scratch_directory());
  if (!copy.ok()) return {};
  const Bytes bytes = copy->file->bytes();
  const bool is64 = bytes.size() > ELF_CLASS_OFFSET && bytes[ELF_CLASS_OFFSET] == ELF_CLASS_64;
  Result<ElfView> view = parse_elf(bytes, is64);
  if (!view.ok()) return {};
  return {std::shared_ptr<const InputFile>(std::move(copy->file)), DwarfFiles::make(elf_debug_input(*view))};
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
