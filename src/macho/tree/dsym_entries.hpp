// Where a Mach-O file's dSYM bundle is: `debug_file` in the LC_UUID command's directory.
#pragma once

#include <memory>

#include "base/plan_options.hpp"
#include "disasm/disasm.hpp"
#include "macho/read/view.hpp"
#include "macho/read/file_uuids.hpp"
#include "tree/tree.hpp"

namespace tessel {

// The `X.dSYM` bundle beside the file `X` (or in a debug directory) whose DWARF file has
// the UUID `uuid` (in a universal DWARF file, any slice's); looked for when read.
Node dsym_file(const PlanOptions& plan, const MachoUuid& uuid);

// The source lines of the file's dSYM bundle, found as `debug_file` finds it (by the
// file's first LC_UUID) and read, from a private copy, when a listing first asks; none
// for a file planned without a path or without a UUID.
std::shared_ptr<const SourceLines> dsym_sources(const MachoView& view, const PlanOptions& plan);

}  // namespace tessel
