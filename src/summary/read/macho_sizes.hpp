// Where a thin Mach-O file's bytes go: its segments (memory only of segments with some
// access, so __PAGEZERO takes none), the sections of each and the symbols of each
// section, sized up to the next symbol. A byte is counted once on each level.
#pragma once

#include "macho/read/view.hpp"
#include "summary/read/sizes.hpp"

namespace tessel {

FileSizes macho_sizes(const MachoView& macho);

}  // namespace tessel
