// The relocation listings of a section: one row per relocation entry, once with names
// and once with numbers.
#pragma once

#include <vector>

#include "macho/macho_context.hpp"
#include "tree/tree.hpp"

namespace tessel {

// "relocations.human_readable" and "relocations.raw" of a section that has relocation
// entries, or the error entry of a table outside the file; nothing for a section
// without entries.
std::vector<Node> section_relocation_entries(const MachoSection& section, const MachoContext& macho);

}  // namespace tessel
