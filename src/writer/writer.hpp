// Writes a tree under a directory: the directories first, then every file's
// contents streamed through a small pool of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tree/tree.hpp"

namespace tessel {

// Lets go of the memory of input bytes that are done with.
using InputRelease = std::function<void(Bytes)>;

// Asked between files; true once writing should stop.
using StopRequested = std::function<bool()>;
inline constexpr std::string_view WRITE_STOPPED_TEXT = "Interrupted";

// How far a write has come. Work is counted in input bytes weighed by what is made of
// them (LISTING_WORK_WEIGHT); the files are those of directories planned on demand, such as
// the files of a directory or the members of an archive (none for a single file's tree).
struct WriteProgress {
  uint64_t work_done = 0;
  uint64_t work_planned = 0;
  uint64_t input_done = 0;
  uint64_t files_done = 0;
  uint64_t files_planned = 0;
};

// A listing costs about this many times more per input byte than a hex dump or a text
// (measured: a thread lists x86-64 code at about 17 MB/s and dumps hex at 1.5 GB/s).
inline constexpr uint64_t LISTING_WORK_WEIGHT = 64;

struct WriteOptions {
  // Threads that produce files; 0 means one per core.
  unsigned threads = 0;
  // A file that can be produced in parts is split, one part per thread, when each part
  // still gets at least this many input bytes.
  uint64_t min_part_bytes = uint64_t{1} << 20;
  // Stops writing at the next file or part (the write then fails with WRITE_STOPPED_TEXT).
  StopRequested stop;
  // Called about every 200 ms from the calling thread, and once more at the end.
  std::function<void(const WriteProgress&)> on_progress;
  // Releases the pages of input bytes that a file being written no longer needs.
  InputRelease release;
};

// Writes the children of the directory `root` into the existing directory `directory`.
// The output is the same for any number of threads. Returns the first error: a failed
// system call, a producer's own, an exception a producer threw, the stop that was asked
// for, or a root that is not a directory.
Result<> write_tree(const std::string& directory, const Node& root, const WriteOptions& options = {});

}  // namespace tessel
