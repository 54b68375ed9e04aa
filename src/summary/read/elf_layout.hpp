// Which sections each ELF segment holds, decided as readelf -l's section-to-segment
// mapping decides it, so that the two agree section by section.
#pragma once

#include <cstdint>
#include <vector>

#include "elf/read/view.hpp"

namespace tessel {

// A thread-local zero-fill section (.tbss) is in the PT_TLS segment only: elsewhere it
// takes no room. The others are in a segment when their file bytes (unless zero-fill)
// and, for allocated sections, their addresses lie inside the segment's.
bool elf_section_in_segment(const ElfSectionHeader& section, const ElfProgramHeader& segment);

// The indexes of the sections `segment` holds, in section order (index 0 never).
std::vector<uint64_t> elf_segment_sections(const ElfView& elf, const ElfProgramHeader& segment);

}  // namespace tessel
