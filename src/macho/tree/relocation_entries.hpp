// The relocation listings of a section: one row per relocation entry, once with names
// and once with numbers.
#pragma once

#include <vector>

#include "macho/tree/context.hpp"
#include "tree/tree.hpp"

namespace tessel {

// "relocations.human_readable" and "relocations.raw" of a section that has relocation
// entries, or the error entry of a table outside the file; nothing for a section
// without entries.
std::vector<Node> section_relocation_entries(const MachoSection& section, const MachoContext& macho);

// "external_relocations.*" and "local_relocations.*" of LC_DYSYMTAB: each table's hex
// dump and its rows, for each table whose count is not 0; the error entry of a table
// outside the file.
std::vector<Node> dysymtab_relocation_entries(const DysymtabCommand& dysymtab, const MachoContext& macho);

// The relocation lines of the section's listing, one per entry that is not the other
// half of the one before it: its address, type name and target. None when the
// entries cannot be read (the section's own relocation files say why).
std::vector<RelocationNote> section_relocation_notes(const MachoSection& section, const MachoSymbols& symbols);

// The relocation lines of a kernel extension's (MH_KEXT_BUNDLE) listings: its external
// relocations (LC_DYSYMTAB extreloff, nextrel), whose r_address is relative to the
// first segment's address. None for other files and when the entries cannot be read.
std::vector<RelocationNote> kext_relocation_notes(const MachoContext& macho);

}  // namespace tessel
