// The text of the "unwind_info" file: a decoded compact unwind table, its encodings
// shown as numbers.
#pragma once

#include <string>

#include "macho/read/unwind_info.hpp"

namespace tessel {

// Appends the text of the "unwind_info" file.
void append_unwind_info_text(const UnwindInfo& info, std::string& out);
std::string unwind_info_text(const UnwindInfo& info);

}  // namespace tessel
