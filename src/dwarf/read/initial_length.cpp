#include "dwarf/read/initial_length.hpp"

namespace tessel {
namespace {

constexpr uint32_t DWARF64_ESCAPE = 0xffffffff;
// Lengths from 0xfffffff0 up to the escape are reserved.
constexpr uint32_t RESERVED_LENGTHS = 0xfffffff0;

}  // namespace

std::optional<DwarfInitialLength> read_initial_length(Cursor& cursor) {
  const uint32_t length32 = cursor.u32();
  const bool dwarf64 = length32 == DWARF64_ESCAPE;
  const uint64_t length = dwarf64 ? cursor.u64() : length32;
  if (!cursor.ok() || (!dwarf64 && length32 >= RESERVED_LENGTHS)) return std::nullopt;
  return DwarfInitialLength{length, dwarf64};
}

}  // namespace tessel
