/*
 * Splits a data-in-code table into records, taking offset, length and kind in their stored order.
 */
#include "macho/read/data_in_code.hpp"

namespace tessel {

namespace {

constexpr uint64_t ENTRY_SIZE = 8;

}  // namespace

std::vector<DataInCodeEntry> decode_data_in_code(const ByteReader& table) {
  std::vector<DataInCodeEntry> entries;
  // Rounding down keeps the cursor inside the table, so its state needs no check.
  const uint64_t count = table.size() / ENTRY_SIZE;
  entries.reserve(count);
  Cursor cursor(table, 0);
  for (uint64_t i = 0; i < count; ++i) {
    DataInCodeEntry entry;
    entry.offset = cursor.u32();
    entry.length = cursor.u16();
    entry.kind = cursor.u16();
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace tessel
