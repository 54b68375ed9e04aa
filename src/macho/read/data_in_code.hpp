// The data-in-code table of LC_DATA_IN_CODE: ranges of code that hold data, such as
// jump tables.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_reader.hpp"

namespace tessel {

struct DataInCodeEntry {
  uint32_t offset = 0;  // from the start of the file's code
  uint16_t length = 0;
  uint16_t kind = 0;
  bool operator==(const DataInCodeEntry&) const = default;
};

// One entry per whole 8 bytes of `table`, read in its byte order; trailing bytes
// that do not fill an entry are ignored.
std::vector<DataInCodeEntry> decode_data_in_code(const ByteReader& table);

}  // namespace tessel
