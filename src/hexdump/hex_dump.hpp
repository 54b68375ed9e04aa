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

// A dump of `size` bytes from `base` written in pieces as they become known, such as
// bytes being decompressed: the same text as `append_hex_dump` of the whole, when every
// piece but the last is a whole number of rows.
class HexDumpStream {
 public:
  HexDumpStream(Sink& sink, uint64_t base, uint64_t size);
  void append(Bytes piece);

 private:
  Sink& sink_;
  uint64_t next_address_;
  size_t digits_;
  bool started_ = false;
};

}  // namespace tessel
