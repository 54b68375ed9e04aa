// The tables of .debug_str_offsets (DWARF 5): each table's header and its offsets into
// .debug_str with the strings they point at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "dwarf/read/records.hpp"

namespace tessel {

struct DwarfStringOffset {
  uint64_t offset = 0;
  // The string at the offset; nothing when .debug_str holds none there.
  std::optional<std::string> string;
};

struct DwarfStringOffsetTable {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool dwarf64 = false;
  uint16_t version = 0;
  std::vector<DwarfStringOffset> offsets;
};

// Reads the tables up to the first whose header cannot be read or whose length runs
// past the section.
DwarfRead<std::vector<DwarfStringOffsetTable>> read_string_offsets(ByteReader section, StringTable strings);

}  // namespace tessel
