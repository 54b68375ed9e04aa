// The split units of a file built with split DWARF: each skeleton unit of its
// .debug_info names the `.dwo` file that holds the rest of the unit, which may also be
// packed with the others into the file's `.dwp` package. They are found as debuggers
// find them, matched by DWO ID, and read with the skeleton's sections (addresses, line
// table), which the split unit refers to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "debugfile/debug_file.hpp"
#include "dwarf/read/reader.hpp"

namespace tessel {

// Debug sections of a file on disk, with what keeps their bytes (the file's private copy).
struct HeldDwarfInput {
  std::shared_ptr<const void> holds;
  DwarfInput input;
};

// How a format reads the debug sections of the file at a path; nothing when it cannot.
using DwarfFileOpener = std::function<std::optional<HeldDwarfInput>(const std::string& path)>;

// Where the split units of the file at `file_path` are looked for, and how their files
// are read.
struct SplitUnitPlaces {
  std::string file_path;
  // The user's debug directories and the system's.
  std::vector<std::string> debug_directories;
  DwarfFileOpener open;
};

// A file of split units, read: its units by DWO ID.
struct SplitFile {
  std::string path;
  std::shared_ptr<const void> holds;
  std::unique_ptr<DwarfReader> reader;
  std::map<uint64_t, DwarfUnitSummary> units;
};

struct SplitUnitSearch {
  DebugFileSearch search;
  std::shared_ptr<const SplitFile> file;
  // The split unit in `file`, when found.
  std::optional<DwarfUnitSummary> unit;
};

class SplitUnits {
 public:
  // `skeletons` are the sections of the file whose skeleton units are searched for; they
  // outlive this.
  SplitUnits(SplitUnitPlaces places, const DwarfInput& skeletons);

  // The split unit of `skeleton`: in the package if there is one and it has the unit,
  // else in the first `.dwo` file looked for that has it.
  SplitUnitSearch find(const DwarfUnitSummary& skeleton) const;

  // The text of a search: the skeleton's DWO name, compilation directory and DWO ID,
  // then where the split unit was found or looked for.
  std::string text(const DwarfUnitSummary& skeleton, const SplitUnitSearch& search) const;

 private:
  // The file at `path` read, if it holds split units, with the skeleton units of the
  // input or only `only`; files still in use are shared.
  std::shared_ptr<const SplitFile> open(const std::string& path, const DwarfUnitSummary* only) const;
  const std::shared_ptr<const SplitFile>& package() const;

  SplitUnitPlaces places_;
  const DwarfInput& skeletons_;
  mutable std::once_flag package_once_;
  mutable std::shared_ptr<const SplitFile> package_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::weak_ptr<const SplitFile>> opened_;
};

}  // namespace tessel
