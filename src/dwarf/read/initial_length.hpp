// The initial length field that begins units and tables of the debug sections.
#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_reader.hpp"

namespace tessel {

struct DwarfInitialLength {
  uint64_t length = 0;
  bool dwarf64 = false;
};

// A 32-bit length, or 0xffffffff and a 64-bit length (DWARF64); nothing for one cut short
// or one of the reserved lengths 0xfffffff0 to 0xfffffffe.
std::optional<DwarfInitialLength> read_initial_length(Cursor& cursor);

}  // namespace tessel
