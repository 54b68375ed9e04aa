// The data-in-code table of LC_DATA_IN_CODE: ranges of code that hold data, such as
// jump tables, and the texts that list them.
#pragma once

#include <cstdint>
#include <string>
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

// One line of the table: offset, length and the kind's name (symbolic) or number.
std::string data_in_code_entry_text(const DataInCodeEntry& entry, bool symbolic);
// The count line, the column header and one line per entry, without a final newline.
std::string data_in_code_table_text(const std::vector<DataInCodeEntry>& entries, bool symbolic);

}  // namespace tessel
