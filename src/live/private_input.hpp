// The input of a live mount, read once when the mount starts.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <variant>

#include "mount/input_file.hpp"

namespace tessel {

struct PrivateInput {
  std::unique_ptr<InputFile> file;
  // The original's last modification time.
  timespec modified;
};

// Copies `path` into an unlinked scratch file in `scratch` and maps the copy. A mapping
// of the original would show later changes to it and fault once it is truncated; the
// copy is the mount's own, and unlike anonymous memory its pages can be written back
// and dropped under memory pressure. Or the operating system's description of the failure.
std::variant<PrivateInput, std::string> copy_input(const std::string& path, const std::string& scratch);

}  // namespace tessel
