// Where a mount's tree goes, and getting it there without ever leaving a half-written tree
// or losing the previous one: the tree is written into a scratch directory beside the
// output path and renamed into place only once it is complete.
#pragma once

#include <functional>
#include <string>

#include "base/error.hpp"
#include "writer/writer.hpp"

namespace tessel {

// An output path that passed `check_output`.
struct OutputPlace {
  std::string parent;  // the directory that holds the output path
  std::string path;    // the output path without trailing slashes
  bool replace = false;
};

// Checks `output` before anything is read or written. The parent directory must exist.
// Without `replace` nothing may exist at the path yet ("File exists"); with it, the entry
// there (a symbolic link itself, never its target) is replaced later, unless it is the
// input file, the current directory, the input's directory or a directory above them.
// Returns the place, or why the mount is refused.
Result<OutputPlace> check_output(const std::string& output, const std::string& input, bool replace);

// Writes a tree into an existing empty directory.
using TreeWriter = std::function<Result<>(const std::string& directory, const StopRequested&)>;

// Runs `write` on a scratch directory beside the output and then moves the complete tree to
// the output path; a replaced entry is removed only after that. SIGINT, SIGTERM and SIGHUP
// are caught meanwhile and ask the writer to stop, and SIGXFSZ is ignored so that a file-size
// limit becomes a write error. On any failure or caught signal before the move, the scratch
// directory is removed, the output path is left as it was and the error is returned.
// `removing_old` is called before a replaced entry is removed (which can take a while).
Result<> place_tree(const OutputPlace& place, const TreeWriter& write,
                    const std::function<void()>& removing_old = {});

// The signal caught during the last `place_tree`, or 0. After the scratch directory is
// cleaned up the program should end the way that signal would have ended it.
int caught_signal();

}  // namespace tessel
