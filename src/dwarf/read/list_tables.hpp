// The lists of the range and location list sections, read one after another as they
// lie in the section (the tables `range_lists` and `location_lists` show).
#pragma once

#include <llvm/ADT/StringRef.h>

#include <cstdint>

#include "dwarf/read/records.hpp"

namespace tessel {

// The tables of .debug_rnglists or .debug_loclists (or their `.dwo` forms).
DwarfRead<std::vector<DwarfListTable>> v5_list_tables(llvm::StringRef section, bool little_endian, DwarfListKind kind);

// The version 4 lists of .debug_loc, .debug_ranges, or (`split`) .debug_loc.dwo, whose
// entries are GNU's split DWARF ones, with address indexes.
DwarfRead<DwarfListTable> v4_lists(llvm::StringRef section, bool little_endian, uint8_t address_size,
                                   DwarfListKind kind, bool split);

}  // namespace tessel
