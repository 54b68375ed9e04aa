/*
 * Finds the dSYM bundle that belongs to a Mach-O file by UUID, either to report the search or to
 * read source lines from it. dsym_file and dsym_sources only capture the plan and the UUID; the
 * search runs later, in their callbacks, over the same candidates and with the same uuid_check.
 * For source lines, read_dsym then copies the found file, and dsym_slice picks the thin file or
 * universal slice to decode.
 */
#include "macho/tree/dsym_entries.hpp"

#include <algorithm>
#include <filesystem>

#include "base/text.hpp"
#include "debugfile/debug_file.hpp"
#include "dwarf/tree/debug_files.hpp"
#include "input/private_input.hpp"
#include "input/scratch_file.hpp"
#include "macho/read/constants.hpp"
#include "macho/read/fat_view.hpp"
#include "macho/tree/debug_input.hpp"
#include "macho/text/load_command_text.hpp"

namespace tessel {
namespace {

DebugFileCheck uuid_check(const MachoUuid& uuid) {
  // The check returns nothing for a match and otherwise the reason for the refusal, which names
  // the UUIDs the file does have.
  return [uuid](const std::string& path) -> std::optional<std::string> {
    const std::vector<MachoUuid> uuids = macho_file_uuids(
        [&path](uint64_t offset, uint64_t size) { return read_file_range(path, offset, size); });
    if (std::find(uuids.begin(), uuids.end(), uuid) != uuids.end()) return std::nullopt;
    std::vector<std::string> texts;
    for (const MachoUuid& other : uuids) texts.push_back(uuid_text(other));
    return path + ": " + (texts.empty() ? "no UUID" : "its UUID is " + join(texts, ", ")) + ", not " + uuid_text(uuid);
  };
}

constexpr uint64_t MAGIC_SIZE = 4;

std::optional<MachoUuid> first_uuid(const MachoView& view) {
  for (const LoadCommandRef& command : view.load_commands.commands) {
    if (const auto* uuid = std::get_if<UuidCommand>(&command.record)) return uuid->uuid;
  }
  return std::nullopt;
}

// The thin file `bytes` when its UUID is `uuid`.
std::optional<MachoView> thin_file_of(Bytes bytes, const MachoUuid& uuid) {
  const std::optional<uint32_t> magic = ByteReader(bytes, false).u32(0);
  if (!magic) return std::nullopt;
  // The magic is read in one fixed byte order, so a file of the other order shows the CIGAM value.
  // Any other magic is tried as 32-bit and left to parse_macho to refuse.
  const bool is64 = *magic == MH_MAGIC_64 || *magic == MH_CIGAM_64;
  Result<MachoView> view = parse_macho(bytes, is64);
  // A file without a UUID compares unequal as well, so it is refused.
  if (!view.ok() || first_uuid(*view) != uuid) return std::nullopt;
  return std::move(view).value();
}

// The DWARF file of a dSYM (thin, or the slice of a universal one with the UUID).
std::optional<MachoView> dsym_slice(Bytes bytes, const MachoUuid& uuid) {
  const std::optional<FatHeader> fat = bytes.size() >= MAGIC_SIZE ? read_fat_header(bytes) : std::nullopt;
  const std::optional<uint32_t> magic = ByteReader(bytes, true).u32(0);
  if (!fat || !magic || (*magic != FAT_MAGIC && *magic != FAT_MAGIC_64)) return thin_file_of(bytes, uuid);
  for (uint64_t i = 0; i < fat->nfat_arch; ++i) {
    const std::optional<FatArch> arch = read_fat_arch(bytes, *fat, i);
    // An unreadable record ends the search, whereas a slice that cannot be taken is only skipped.
    if (!arch) break;
    const std::optional<Bytes> slice = fat_slice(bytes, *arch);
    if (!slice) continue;
    if (std::optional<MachoView> view = thin_file_of(*slice, uuid)) return view;
  }
  return std::nullopt;
}

FoundDebugFiles read_dsym(const std::string& path, const MachoUuid& uuid) {
  Result<PrivateInput> copy = copy_input(path, scratch_directory());
  if (!copy.ok()) return {};
  // The UUID is matched again on the copy, so a file replaced since the search is not used under
  // the wrong UUID.
  const std::optional<MachoView> view = dsym_slice(copy->file->bytes(), uuid);
  if (!view) return {};
  // The copy is handed back beside the debug files built from its bytes, so the holder of the
  // result keeps both.
  return {std::shared_ptr<const InputFile>(std::move(copy->file)), DwarfFiles::make(macho_debug_input(*view))};
}

}  // namespace

std::shared_ptr<const SourceLines> dsym_sources(const MachoView& view, const PlanOptions& plan) {
  const std::optional<MachoUuid> uuid = first_uuid(view);
  if (plan.file_path.empty() || !uuid) return nullptr;
  // Captures by value, since the search runs after this function has returned and must not depend
  // on `view`.
  return deferred_source_lines([plan, uuid = *uuid]() -> FoundDebugFiles {
    const std::vector<std::string> directories = debug_directories(plan.debug_directories);
    const DebugFileSearch search = find_debug_file(dsym_candidates(plan.file_path, directories), uuid_check(uuid));
    return search.found ? read_dsym(*search.found, uuid) : FoundDebugFiles{};
  });
}

Node dsym_file(const PlanOptions& plan, const MachoUuid& uuid) {
  return lazy_file("debug_file", {}, [plan, uuid](Sink& sink) -> Result<> {
    const std::vector<std::string> directories = debug_directories(plan.debug_directories);
    const DebugFileSearch search = find_debug_file(dsym_candidates(plan.file_path, directories), uuid_check(uuid));
    const std::string bundle = std::filesystem::path(plan.file_path).filename().string() + ".dSYM";
    sink.out() += "uuid:       " + uuid_text(uuid) + "\n";
    // A search without a match is still a successful read: the text reports it. For a file
    // `/bin/ls` the bundle is called `ls.dSYM`.
    sink.out() += debug_file_text(search, "for " + bundle + " beside the file and under " + join(directories, ", "));
    return {};
  });
}

}  // namespace tessel
