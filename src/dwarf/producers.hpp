// The producers that debug information names: the DW_AT_producer of each compile unit.
// LLVM's DWARF library reads the units; only this room includes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"

namespace tessel {

// The uncompressed bytes of a file's debug sections (empty when it has none).
struct DebugSections {
  Bytes info;
  Bytes abbrev;
  Bytes str;
  Bytes line_str;
  Bytes str_offsets;
  uint8_t address_size = 8;
  bool little_endian = true;
};

// Each distinct DW_AT_producer of the compile units of .debug_info, in the order first
// met; units that cannot be read are left out.
std::vector<std::string> dwarf_producers(const DebugSections& sections);

}  // namespace tessel
