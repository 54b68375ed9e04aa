// The input of a mount, read once when the mount starts into a copy of its own, so that
// nothing another process does to the file afterwards reaches the tree.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "input/input_file.hpp"

namespace tessel {

inline constexpr char INPUT_CHANGED_TEXT[] = "The input file changed while it was read";

struct PrivateInput {
  std::unique_ptr<InputFile> file;
  // The original's last modification time.
  timespec modified;
};

// Copies the regular file at `path` into an unlinked scratch file in `scratch` and maps
// the copy. A mapping of the original would show later changes to it and fault once it is
// truncated; the copy is the mount's own, and unlike anonymous memory its pages can be
// written back and dropped under memory pressure. Fails with a Refused error for what
// is not a regular file, and with an InputChanged error when the original changed while
// it was copied.
Result<PrivateInput> copy_input(const std::string& path, const std::string& scratch);

}  // namespace tessel
