// The debug sections of a Mach-O file as the DWARF reader takes them.
#pragma once

#include "dwarf/read/records.hpp"
#include "macho/read/view.hpp"

namespace tessel {

// The debug sections with bytes in the file (an object's __DWARF segment, a dSYM's), by
// their names.
DwarfInput macho_debug_input(const MachoView& view);

}  // namespace tessel
