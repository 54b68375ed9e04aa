// Where an ELF file's bytes go: PT_LOAD segments, the sections each holds (readelf
// -l's mapping; sections in no PT_LOAD fall under the file's unattributed bytes) and
// the symbols of each section (.symtab, else .dynsym). A byte is counted once on each
// level: overlapping segments, sections or aliased symbols share it with the first.
#pragma once

#include "elf/read/view.hpp"
#include "summary/read/sizes.hpp"

namespace tessel {

FileSizes elf_sizes(const ElfView& elf);

}  // namespace tessel
