// The texts that list a decoded data-in-code table.
#pragma once

#include <string>
#include <vector>

#include "macho/read/data_in_code.hpp"

namespace tessel {

// One line of the table: offset, length and the kind's name (symbolic) or number.
std::string data_in_code_entry_text(const DataInCodeEntry& entry, bool symbolic);
// The count line, the column header and one line per entry, without a final newline.
std::string data_in_code_table_text(const std::vector<DataInCodeEntry>& entries, bool symbolic);

}  // namespace tessel
