// The files of the dynamic section and of the symbol version sections.
#pragma once

#include <memory>
#include <vector>

#include "base/unsupported_items.hpp"
#include "elf/read/view.hpp"
#include "tree/tree.hpp"

namespace tessel {

// Adds `dynamic.*` to an SHT_DYNAMIC section's directory and `versions.*` to the
// directory of an SHT_GNU_versym, SHT_GNU_verneed or SHT_GNU_verdef section; nothing
// for other sections. Values without a name are recorded now; the texts are produced
// from `elf` when written.
void add_dynamic_files(const std::shared_ptr<const ElfView>& elf, const ElfSectionHeader& section,
                       std::vector<Node>& children, UnsupportedItems& unsupported);

// Adds `dynamic.*` to the directory of a PT_DYNAMIC program header, read through the
// segment; for files whose section table is absent or damaged.
void add_segment_dynamic_files(const std::shared_ptr<const ElfView>& elf, const ElfProgramHeader& segment,
                               std::vector<Node>& children, UnsupportedItems& unsupported);

}  // namespace tessel
