/*
 * Reads one string from a string table's file range, giving nothing when the table is absent,
 * reversed or cannot be taken.
 */
#include "reader/elf_view.hpp"

namespace tessel {

std::optional<Bytes> elf_string(const ByteReader& file, const std::optional<ByteRange>& table,
                                uint64_t offset) {
  if (!table) return std::nullopt;
  auto strings = file.sub(table->start, table->size());
  if (!strings || table->end < table->start) return std::nullopt;
  return strings->c_string(offset);
}

}  // namespace tessel
