#include "dwarf/read/unit_index.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

constexpr uint64_t HEADER_SIZE = 16;
// The tables hold 64-bit signatures, then 32-bit fields: a row index per slot, a
// section per column, and an offset and a size per column of each unit's row.
constexpr uint64_t SIGNATURE_SIZE = 8;
constexpr uint64_t FIELD_SIZE = 4;

// Whether the tables the header counts lie inside the section, checked so that no
// product of counts overflows.
bool tables_fit(const ByteReader& section, const DwarfUnitIndex& index) {
  uint64_t left = section.size() - HEADER_SIZE;
  if (index.slots > left / (SIGNATURE_SIZE + FIELD_SIZE)) return false;
  left -= index.slots * (SIGNATURE_SIZE + FIELD_SIZE);
  if (index.columns > left / FIELD_SIZE) return false;
  left -= index.columns * FIELD_SIZE;
  return index.columns == 0 || index.units <= left / (index.columns * 2 * FIELD_SIZE);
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
  const uint64_t rows = signatures + SIGNATURE_SIZE * index.slots;
  const uint64_t columns = rows + FIELD_SIZE * index.slots;
  const uint64_t offsets = columns + FIELD_SIZE * index.columns;
  const uint64_t sizes = offsets + FIELD_SIZE * index.columns * index.units;
  Cursor column_cursor(section, columns);
  for (uint32_t column = 0; column < index.columns; ++column) index.sections.push_back(column_cursor.u32());
  for (uint32_t slot = 0; slot < index.slots; ++slot) {
    DwarfUnitIndexRow row;
    row.slot = slot;
    row.row = section.u32(rows + FIELD_SIZE * slot).value_or(0);
    if (row.row == 0) continue;
    row.signature = section.u64(signatures + SIGNATURE_SIZE * slot).value_or(0);
    if (row.row > index.units) {
      read.errors.push_back("slot " + dec(slot) + " names row " + dec(row.row) + " of " + dec(index.units) + " units");
      break;
    }
    const uint64_t first = FIELD_SIZE * (row.row - 1) * index.columns;
    for (uint32_t column = 0; column < index.columns; ++column) {
      row.contributions.push_back(DwarfUnitContribution{section.u32(offsets + first + FIELD_SIZE * column).value_or(0),
                                                        section.u32(sizes + first + FIELD_SIZE * column).value_or(0)});
    }
    index.rows.push_back(std::move(row));
  }
  return read;
}

}  // namespace tessel
