/*
 * Makes a file node that appends the hex dump of its bytes on demand.
 */
#include "format/entries.hpp"

#include "hexdump/hex_dump.hpp"

namespace tessel {

Node hex_dump_file(std::string name, Bytes bytes, uint64_t base) {
  return lazy_file(std::move(name), bytes, [bytes, base](Sink& sink) -> Result<> {
    append_hex_dump(sink, bytes, base);
    return {};
  });
}

}  // namespace tessel
