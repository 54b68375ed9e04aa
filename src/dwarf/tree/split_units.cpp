/*
 * Finds the split unit that belongs to a skeleton unit and describes the search as text. The
 * search tries the package first and then the candidate .dwo paths; both are read by one opener,
 * which joins the skeleton file's sections with the split file's and indexes the units by DWO ID.
 * The package is kept for as long as this object lives, while other files are remembered through
 * weak pointers and shared only while a search result still holds them.
 */
#include "dwarf/tree/split_units.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tessel {
namespace {

// "0x" and 16 digits: a DWO ID is a 64-bit hash.
constexpr size_t DWO_ID_WIDTH = 18;

// The skeleton file's sections, then the split file's: what its split units are read
// from, so that they find their skeletons' addresses and line tables. With `only`, the
// skeleton units are that one: a .dwo holds the rest of one unit, and its reader need
// not read every other skeleton.
DwarfInput split_input(const DwarfInput& skeletons, DwarfInput split, const DwarfUnitSummary* only) {
  DwarfInput input = skeletons;
  for (DwarfSection& section : input.sections) {
    // Only the copied section entry is narrowed, to the skeleton's own range. Both ends are
    // clamped, so an offset of 0x100 and a size of 0x40 in a section of 0x120 bytes leave 0x20
    // bytes, and an offset past the end leaves none.
    if (!only || dwarf_section_key(section.name) != "debug_info") continue;
    const uint64_t start = std::min<uint64_t>(only->offset, section.bytes.size());
    section.bytes = section.bytes.subspan(start, std::min<uint64_t>(only->size, section.bytes.size() - start));
  }
  for (DwarfSection& section : split.sections) input.sections.push_back(std::move(section));
  for (auto& copy : split.copies) input.copies.push_back(std::move(copy));
  input.unit_section = DwarfUnitSection::SplitInfo;
  return input;
}

}  // namespace

SplitUnits::SplitUnits(SplitUnitPlaces places, const DwarfInput& skeletons)
    : places_(std::move(places)), skeletons_(skeletons) {}

std::shared_ptr<const SplitFile> SplitUnits::open(const std::string& path, const DwarfUnitSummary* only) const {
  {
    // The lock covers the lookup but not the reading below. Two threads may therefore read the
    // same path at once; the later one replaces the entry, and both results stay valid for their
    // holders.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = opened_.find(path);
    if (found != opened_.end()) {
      if (std::shared_ptr<const SplitFile> file = found->second.lock()) return file;
    }
  }
  std::optional<HeldDwarfInput> held = places_.open(path);
  if (!held || !find_dwarf_section(held->input, "debug_info.dwo")) return nullptr;
  auto file = std::make_shared<SplitFile>();
  file->path = path;
  // The reader works on bytes that this keeps alive. Members are destroyed in reverse order of
  // declaration, so the reader goes before them.
  file->holds = std::move(held->holds);
  file->reader = std::make_unique<DwarfReader>(split_input(skeletons_, std::move(held->input), only));
  for (DwarfUnitSummary& unit : file->reader->units().units) {
    // Units without a DWO ID cannot be matched and are left out. Of several with the same ID, the
    // first stays.
    if (unit.dwo_id) file->units.emplace(*unit.dwo_id, std::move(unit));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries whose files nobody holds any more are dropped here, so the map does not grow with
  // every path ever opened.
  std::erase_if(opened_, [](const auto& entry) { return entry.second.expired(); });
  opened_[path] = file;
  return file;
}

const std::shared_ptr<const SplitFile>& SplitUnits::package() const {
  // A failed search is remembered too: the package stays null and is not looked for again.
  std::call_once(package_once_, [this] {
    const DebugFileSearch search = find_debug_file(dwp_candidates(places_.file_path, places_.debug_directories));
    if (search.found) package_ = open(*search.found, nullptr);
  });
  return package_;
}

SplitUnitSearch SplitUnits::find(const DwarfUnitSummary& skeleton) const {
  SplitUnitSearch result;
  if (!skeleton.dwo_id) return result;
  const uint64_t id = *skeleton.dwo_id;
  auto take = [&result, id](const std::shared_ptr<const SplitFile>& file) {
    result.search.found = file->path;
    result.file = file;
    // at() throws for an ID that is absent, so callers check the file's units before taking it.
    result.unit = file->units.at(id);
  };
  const std::string missing = ": has no split unit of DWO ID " + hex_padded(id, DWO_ID_WIDTH);
  const std::string& file_path = places_.file_path;
  if (const std::shared_ptr<const SplitFile>& package = this->package()) {
    if (package->units.count(id)) {
      take(package);
      return result;
    }
  }
  std::shared_ptr<const SplitFile> file;
  result.search = find_debug_file(
      dwo_candidates(file_path, skeleton.dwo_name, skeleton.compilation_dir, places_.debug_directories),
      [&](const std::string& path) -> std::optional<std::string> {
        // Returning nothing accepts the candidate, which is then left in `file`; a returned text
        // says why it was refused.
        std::shared_ptr<const SplitFile> opened = open(path, &skeleton);
        if (opened && opened->units.count(id)) {
          file = std::move(opened);
          return std::nullopt;
        }
        return path_from_file_directory(path, file_path) + (opened ? missing : ": holds no split units");
      });
  // A package that had the unit has already returned above, so one seen here lacks it. Its
  // mismatch goes to the front because it was tried first.
  if (const std::shared_ptr<const SplitFile>& package = this->package()) {
    result.search.mismatches.insert(result.search.mismatches.begin(),
                                    path_from_file_directory(package->path, file_path) + missing);
  }
  if (file) take(file);
  return result;
}

std::string SplitUnits::text(const DwarfUnitSummary& skeleton, const SplitUnitSearch& search) const {
  std::string text = "dwo name:   " + utf8_prefix(skeleton.dwo_name) + "\n";
  text += "comp dir:   " + utf8_prefix(skeleton.compilation_dir) + "\n";
  text += "dwo id:     " + (skeleton.dwo_id ? hex_padded(*skeleton.dwo_id, DWO_ID_WIDTH) : std::string("none")) + "\n";
  DebugFileSearch shown = search.search;
  if (shown.found) shown.found = path_from_file_directory(*shown.found, places_.file_path);
  const std::string directories = join(places_.debug_directories, ", ");
  text += debug_file_text(shown, "for the package beside the file and under " + directories +
                                     ", then in the compilation directory, beside the file and in " + directories);
  return text;
}

}  // namespace tessel
