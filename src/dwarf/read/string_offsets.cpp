/*
 * Walks the tables from one length field to the next, pairing each offset with its string. A bad
 * header or length adds an error and ends the walk, since the next table's start is then unknown;
 * tables already read are kept.
 */
#include "dwarf/read/string_offsets.hpp"

#include "base/text.hpp"
#include "dwarf/read/initial_length.hpp"

namespace tessel {

DwarfRead<std::vector<DwarfStringOffsetTable>> read_string_offsets(ByteReader section, StringTable strings) {
  DwarfRead<std::vector<DwarfStringOffsetTable>> read;
  uint64_t offset = 0;
  // Each table moves the offset past its header at least, so the loop ends with the section.
  while (offset < section.size()) {
    Cursor cursor(section, offset);
    DwarfStringOffsetTable table;
    table.offset = offset;
    const std::optional<DwarfInitialLength> length = read_initial_length(cursor);
    table.dwarf64 = length && length->dwarf64;
    table.length = length ? length->length : 0;
    const uint64_t start = cursor.offset();
    table.version = cursor.u16();
    cursor.u16();  // padding
    if (!length || !cursor.ok()) {
      read.errors.push_back("the table at " + hex(offset) + " has no readable header");
      break;
    }
    // The length counts the version and padding, hence at least 4. A 32-bit table of length 12 has
    // 8 bytes left for two offsets.
    if (!section.contains(start, table.length) || table.length < 4) {
      read.errors.push_back("the table at " + hex(offset) + " runs past the end of .debug_str_offsets");
      break;
    }
    const uint64_t end = start + table.length;
    const uint64_t width = table.dwarf64 ? 8 : 4;
    // Trailing bytes too few for a whole offset are left unread, and the next table still starts
    // at end.
    while (cursor.offset() + width <= end) {
      const uint64_t at = cursor.word(table.dwarf64);
      auto string = strings.at(at);
      table.offsets.push_back(DwarfStringOffset{at, string ? std::optional<std::string>(utf8_prefix(*string))
                                                           : std::nullopt});
    }
    read.value.push_back(std::move(table));
    offset = end;
  }
  return read;
}

}  // namespace tessel
