// The levels of `sizes` that debug information gives: the code of each compile unit,
// and of each source file within it, as its line table covers the file's addresses.
#pragma once

#include <cstdint>
#include <vector>

#include "dwarf/read/reader.hpp"
#include "elf/read/view.hpp"
#include "summary/read/sizes.hpp"

namespace tessel {

// Where each row of the section level lies in memory, and whether its bytes are in the
// file (a section without file bytes gives its units memory only).
struct SectionSpan {
  uint64_t address = 0;
  uint64_t size = 0;
  bool in_file = true;
};

// The levels of `sizes` from which debug information's levels follow: segments, sections.
inline constexpr size_t DEBUG_PARENT_LEVELS = 2;

// The segment and section levels of `sizes` followed by the compile-unit level (its rows
// shares of the section rows the units' code lies in) and the source-file level (shares
// of the unit rows), each with its unattributed rows; `sections` is indexed by the rows
// of the section level. Every line table row's span, from its address up to the next
// row's of its sequence, is claimed once.
FileSizes with_debug_levels(FileSizes sizes, const std::vector<SectionSpan>& sections, const DwarfReader& debug);

// Where the section rows of an ELF file's `sizes` lie: one row per section after the
// first, in order, then the unattributed rows, which lie nowhere.
std::vector<SectionSpan> elf_section_spans(const ElfView& elf, const FileSizes& sizes);

}  // namespace tessel
