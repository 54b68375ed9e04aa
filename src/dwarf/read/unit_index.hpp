// The unit index of a DWARF package file (.debug_cu_index, .debug_tu_index): for each
// unit of the package, its signature and where its contributions to the package's
// sections lie.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_reader.hpp"
#include "dwarf/read/records.hpp"

namespace tessel {

// A unit's part of one section: [offset, offset + size) of the column's section.
struct DwarfUnitContribution {
  uint32_t offset = 0;
  uint32_t size = 0;
};

// A used slot of the hash table.
struct DwarfUnitIndexRow {
  uint32_t slot = 0;
  // The row of the offset and size tables, counted from 1.
  uint32_t row = 0;
  uint64_t signature = 0;
  // One per column, in the order of the columns.
  std::vector<DwarfUnitContribution> contributions;
};

struct DwarfUnitIndex {
  // 2 for GNU's form of DWARF 4 packages, 5 for DWARF 5's.
  uint16_t version = 0;
  uint32_t columns = 0;
  uint32_t units = 0;
  uint32_t slots = 0;
  // The DW_SECT_* number of each column, numbered as the version numbers them.
  std::vector<uint32_t> sections;
  // The used slots, in slot order.
  std::vector<DwarfUnitIndexRow> rows;
  // Whether the header was read, and the tables it counts lie inside the section;
  // without them there are no sections and rows.
  bool has_header = false;
  bool has_tables = false;
};

// Reads the index; a header or table that runs past the section, or a row past the
// unit count, stops it with the error, after the rows before.
DwarfRead<DwarfUnitIndex> read_unit_index(ByteReader section);

}  // namespace tessel
