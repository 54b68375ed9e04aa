// Where a Mach-O file's dSYM bundle is: `debug_file` in the LC_UUID command's directory.
#pragma once

#include "base/plan_options.hpp"
#include "macho/read/file_uuids.hpp"
#include "tree/tree.hpp"

namespace tessel {

// The `X.dSYM` bundle beside the file `X` (or in a debug directory) whose DWARF file has
// the UUID `uuid` (in a universal DWARF file, any slice's); looked for when read.
Node dsym_file(const PlanOptions& plan, const MachoUuid& uuid);

}  // namespace tessel
