// How many skeleton units a .debug_info section holds, from its unit headers alone: what
// a split build's units directory is weighed by before its units are read.
#pragma once

#include <cstdint>

#include "base/byte_reader.hpp"

namespace tessel {

// The units whose header says they are skeletons (DWARF 5, DW_UT_skeleton), and, when
// the file has a .debug_addr section (which only GNU's split DWARF uses before DWARF 5),
// the units of versions 2 to 4. Counting stops at a header that cannot be read.
uint64_t count_skeleton_units(ByteReader info, bool has_address_section);

}  // namespace tessel
