// The lines of data ranges inside code: one line per aligned 4-byte word, and halfwords
// and bytes for what is left at the range's ends.
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_reader.hpp"

namespace tessel {

// The length of the data line at `address` in a data range ending at `end`: 4 at a
// 4-aligned address with a whole word left, else 2 at an even address with a halfword
// left, else 1. Lines started anywhere fall into step at the next aligned word.
uint64_t data_unit_size(uint64_t address, uint64_t end);

// ".word", ".short" or ".byte" for a unit of 4, 2 or 1 bytes.
const char* data_unit_mnemonic(uint64_t size);

// "0x" and the unit's value in the given byte order, two hex digits per byte.
std::string data_unit_value(Bytes unit, bool big_endian);

}  // namespace tessel
