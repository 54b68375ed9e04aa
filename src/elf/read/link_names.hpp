// The names an ELF file links by.
#pragma once

#include "base/link_names.hpp"
#include "elf/read/view.hpp"

namespace tessel {

// The defined and imported symbols of .dynsym when the file has one, else of .symtab,
// and the DT_NEEDED libraries of its dynamic sections.
void add_elf_link_names(const ElfView& elf, LinkNames& names);

}  // namespace tessel
