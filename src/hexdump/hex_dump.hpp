// The one hex dump layout of every ".hex" file.
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_reader.hpp"
#include "base/sink.hpp"

namespace tessel {

// Sixteen bytes a row with a gap after the eighth, an address column sized by the
// largest row address, and a printable-character column. No line end after the last row.
void append_hex_dump(Sink& sink, Bytes bytes, uint64_t base);
std::string hex_dump(Bytes bytes, uint64_t base);

}  // namespace tessel
