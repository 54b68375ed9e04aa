#include "dwarf/read/unit_index.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

constexpr uint64_t HEADER_SIZE = 16;
// Bytes per slot (a signature and a row index) and per column (a section number, then
// an offset and a size in each unit's row).
constexpr uint64_t SLOT_SIZE = 12;
constexpr uint64_t COLUMN_SIZE = 4;
constexpr uint64_t CELL_SIZE = 8;

// Whether the tables the header counts lie inside the section, checked so that no
// product of counts overflows.
bool tables_fit(const ByteReader& section, const DwarfUnitIndex& index) {
  uint64_t left = section.size() - HEADER_SIZE;
  if (index.slots > left / SLOT_SIZE) return false;
  left -= index.slots * SLOT_SIZE;
  if (index.columns > left / COLUMN_SIZE) return false;
  left -= index.columns * COLUMN_SIZE;
  return index.columns == 0 || index.units <= left / (index.columns * CELL_SIZE);
}

}  // namespace

DwarfRead<DwarfUnitIndex> read_unit_index(ByteReader section) {
  DwarfRead<DwarfUnitIndex> read;
  DwarfUnitIndex& index = read.value;
  Cursor cursor(section, 0);
  const uint32_t version32 = cursor.u32();
  index.columns = cursor.u32();
  index.units = cursor.u32();
  index.slots = cursor.u32();
  if (!cursor.ok()) {
    read.errors.push_back("the index header runs past the end of the section");
    return read;
  }
  // Version 2 is a 32-bit field; version 5 a 16-bit one followed by 16 bits of padding.
  index.version = version32 == 2 ? 2 : section.u16(0).value_or(0);
  if (index.version != 2 && index.version != 5) {
    read.errors.push_back("the index has version " + dec(index.version) + ", not 2 or 5");
    return read;
  }
  index.has_header = true;
  if (!tables_fit(section, index)) {
    read.errors.push_back("the tables of " + dec(index.slots) + " slots, " + dec(index.columns) + " columns and " +
                          dec(index.units) + " units run past the end of the section");
    return read;
  }
  index.has_tables = true;
  const uint64_t signatures = HEADER_SIZE;
  const uint64_t rows = signatures + 8 * uint64_t{index.slots};
  const uint64_t columns = rows + 4 * uint64_t{index.slots};
  const uint64_t offsets = columns + COLUMN_SIZE * index.columns;
  const uint64_t sizes = offsets + 4 * uint64_t{index.columns} * index.units;
  Cursor column_cursor(section, columns);
  for (uint32_t column = 0; column < index.columns; ++column) index.sections.push_back(column_cursor.u32());
  for (uint32_t slot = 0; slot < index.slots; ++slot) {
    DwarfUnitIndexRow row;
    row.slot = slot;
    row.row = section.u32(rows + 4 * uint64_t{slot}).value_or(0);
    if (row.row == 0) continue;
    row.signature = section.u64(signatures + 8 * uint64_t{slot}).value_or(0);
    if (row.row > index.units) {
      read.errors.push_back("slot " + dec(slot) + " names row " + dec(row.row) + " of " + dec(index.units) + " units");
      break;
    }
    const uint64_t first = 4 * uint64_t{row.row - 1} * index.columns;
    for (uint32_t column = 0; column < index.columns; ++column) {
      row.contributions.push_back(DwarfUnitContribution{section.u32(offsets + first + 4 * column).value_or(0),
                                                        section.u32(sizes + first + 4 * column).value_or(0)});
    }
    index.rows.push_back(std::move(row));
  }
  return read;
}

}  // namespace tessel
