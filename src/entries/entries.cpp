/*
 * Makes file nodes whose text a callback appends to a sink on demand.
 */
#include "entries/entries.hpp"

#include "base/text.hpp"
#include "hexdump/hex_dump.hpp"

namespace tessel {

Node hex_dump_file(std::string name, Bytes bytes, uint64_t base) {
  // Captured by value, because the parameters are gone when this runs.
  return lazy_file(std::move(name), bytes, [bytes, base](Sink& sink) -> Result<> {
    append_hex_dump(sink, bytes, base);
    return {};
  });
}

Node strings_list_file(Bytes bytes) {
  return lazy_file("strings.list", bytes, [bytes](Sink& sink) -> Result<> {
    append_nul_separated_lines(sink, bytes);
    return {};
  });
}

}  // namespace tessel
