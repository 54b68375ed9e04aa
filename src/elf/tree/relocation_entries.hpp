// The relocation files of an SHT_REL, SHT_RELA or SHT_RELR section's directory.
#pragma once

#include <memory>
#include <vector>

#include "base/unsupported_items.hpp"
#include "elf/read/view.hpp"
#include "tree/tree.hpp"

namespace tessel {

// Adds `relocations.human_readable` and `relocations.raw`, produced when written, and
// records the section's relocation types that have no name.
void add_relocation_files(std::shared_ptr<const ElfView> elf, const ElfSectionHeader& section,
                          std::vector<Node>& children, UnsupportedItems& unsupported);

}  // namespace tessel
