// The debug sections of an ELF file as the DWARF reader takes them.
#pragma once

#include <string>
#include <string_view>

#include "dwarf/read/records.hpp"
#include "elf/read/view.hpp"

namespace tessel {

// The name a debug section is decoded by: a `.zdebug_` section's is its `.debug_` name.
std::string debug_section_name(std::string_view name);

// The debug sections with bytes in the file, by their names; compressed ones
// decompressed, those of a relocatable file with their relocations applied.
DwarfInput elf_debug_input(const ElfView& elf);

}  // namespace tessel
