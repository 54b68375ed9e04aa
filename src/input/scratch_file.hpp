// Unlinked scratch files: storage of the live mount's own that nobody else can
// change and that disappears with its last descriptor.
#pragma once

#include <string>

#include "base/error.hpp"
#include "base/file_io.hpp"

namespace tessel {

// $TMPDIR when set, else /var/tmp: the place for large temporary files, on disk on
// common systems, so the kernel can write the pages of scratch files back and drop
// them instead of holding them in memory.
std::string scratch_directory();

// A new read-write file in `directory`, unlinked at once.
Result<UniqueFd> unlinked_scratch_file(const std::string& directory);

}  // namespace tessel
