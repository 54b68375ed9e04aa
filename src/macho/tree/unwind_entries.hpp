// The files of the call frame and exception sections: `frames.*` in __eh_frame and
// __debug_frame, `lsda.*` in __gcc_except_tab.
#pragma once

#include <string>
#include <vector>

#include "macho/read/view.hpp"
#include "macho/tree/context.hpp"
#include "tree/tree.hpp"

namespace tessel {

bool is_unwind_section(const std::string& sectname);

// `bytes` are the section's bytes.
std::vector<Node> unwind_files(const MachoSection& section, Bytes bytes, const MachoContext& macho);

}  // namespace tessel
