#include "macho/tree/dsym_entries.hpp"

#include <algorithm>
#include <filesystem>

#include "base/text.hpp"
#include "debugfile/debug_file.hpp"
#include "macho/text/load_command_text.hpp"

namespace tessel {
namespace {

DebugFileCheck uuid_check(const MachoUuid& uuid) {
  return [uuid](const std::string& path) -> std::optional<std::string> {
    const std::vector<MachoUuid> uuids = macho_file_uuids(
        [&path](uint64_t offset, uint64_t size) { return read_file_range(path, offset, size); });
    if (std::find(uuids.begin(), uuids.end(), uuid) != uuids.end()) return std::nullopt;
    std::vector<std::string> texts;
    for (const MachoUuid& other : uuids) texts.push_back(uuid_text(other));
    return path + ": " + (texts.empty() ? "no UUID" : "its UUID is " + join(texts, ", ")) + ", not " + uuid_text(uuid);
  };
}

}  // namespace

Node dsym_file(const PlanOptions& plan, const MachoUuid& uuid) {
  return lazy_file("debug_file", {}, [plan, uuid](Sink& sink) -> Result<> {
    const std::vector<std::string> directories = debug_directories(plan.debug_directories);
    const DebugFileSearch search = find_debug_file(dsym_candidates(plan.file_path, directories), uuid_check(uuid));
    const std::string bundle = std::filesystem::path(plan.file_path).filename().string() + ".dSYM";
    sink.out() += "uuid:       " + uuid_text(uuid) + "\n";
    sink.out() += debug_file_text(search, "for " + bundle + " beside the file and under " + join(directories, ", "));
    return {};
  });
}

}  // namespace tessel
