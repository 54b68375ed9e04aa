/*
 * Counts skeleton units by hopping from header to header, reading only the length, the version
 * and, from version 5, the unit type.
 */
#include "dwarf/read/skeleton_units.hpp"

#include "dwarf/read/initial_length.hpp"

namespace tessel {
namespace {

constexpr uint8_t DW_UT_SKELETON = 0x04;

}  // namespace

uint64_t count_skeleton_units(ByteReader info, bool has_address_section) {
  uint64_t count = 0;
  Cursor cursor(info, 0);
  // Each header read moves past its unit, so the walk ends with the section.
  while (cursor.ok() && cursor.offset() < info.size()) {
    const std::optional<DwarfInitialLength> initial = read_initial_length(cursor);
    if (!initial) break;
    const uint64_t length = initial->length;
    const uint64_t body = cursor.offset();
    const uint16_t version = cursor.u16();
    const uint8_t unit_type = version >= 5 ? cursor.u8() : 0;
    // Compares the length with the bytes left, since body + length could wrap for a huge length;
    // body is within the section because the version after it was read.
    if (!cursor.ok() || length < 2 || length > info.size() - body) break;
    if (version >= 5 ? unit_type == DW_UT_SKELETON : has_address_section && version >= 2) ++count;
    cursor.seek(body + length);
  }
  return count;
}

}  // namespace tessel
