// The section and segment tables of an ELF file's summary. Pure functions of the
// decoded file.
#pragma once

#include "base/sink.hpp"
#include "elf/read/view.hpp"

namespace tessel {

// One row per section header, index 0 included: index, name, type, address, offset
// (hex), size (decimal), flags as readelf -S's key letters.
void append_elf_sections(Sink& sink, const ElfView& elf);
// One row per program header, ending in the names of the sections the segment holds.
void append_elf_segments(Sink& sink, const ElfView& elf);

}  // namespace tessel
