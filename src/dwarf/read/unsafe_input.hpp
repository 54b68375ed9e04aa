// Checks of what LLVM's DWARF reader cannot meet safely, made before it reads: a form
// it does not know ends in code it marks unreachable, or reads past its buffers. The
// directory and file entry formats of a DWARF 5 line table header name forms, and so
// do abbreviations; a header or an abbreviation table with such a form is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/byte_reader.hpp"

namespace tessel {

// Why the line table at `offset` of `section` cannot be handed to LLVM; nothing when it
// can (also when it is no DWARF 5 table, or too short for LLVM to go far).
std::optional<std::string> unsafe_line_header(ByteReader section, uint64_t offset);

// The sizes a unit's header gives its forms.
struct UnitShape {
  uint8_t address_size = 8;
  bool dwarf64 = false;
  uint16_t version = 4;
};

// Why the first `max_entries` entries of a unit cannot be handed to LLVM, which skips
// a field past the end of its unit and then reads from there: an entry whose fields run
// past `unit_end`, or an abbreviation table (at `abbreviations_offset` of `abbreviations`)
// with an attribute without a form or that runs past its section's end. `info` holds
// the unit, its entries starting at `first_entry`. An entry of an unknown abbreviation
// or form ends the check: LLVM stops there with an error of its own.
std::optional<std::string> unsafe_entries(ByteReader info, uint64_t first_entry, uint64_t unit_end,
                                          ByteReader abbreviations, uint64_t abbreviations_offset, UnitShape shape,
                                          uint64_t max_entries);

// Why the DWARF 5 location list at `offset` of .debug_loclists cannot be handed to
// LLVM, which makes room for each expression at the length the entry gives before it
// reads it: an expression longer than what is left of the section. Nothing also when
// an entry of an unknown kind or a short field ends the walk (LLVM stops there itself).
std::optional<std::string> unsafe_location_list(ByteReader section, uint64_t offset, uint8_t address_size);

// Why the unit index of a package (.debug_cu_index, .debug_tu_index) cannot be handed to
// LLVM: it cannot be read whole, or a row of its units is named by no slot (LLVM fills
// each row through the slot that names it, and writes past its rows for one past them).
std::optional<std::string> unsafe_unit_index(ByteReader section);

}  // namespace tessel
