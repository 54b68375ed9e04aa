// The bytes of a section of a relocatable file with the data relocations that fill its
// fields applied, as a linker placing every section at address 0 would: what the tables
// that hold addresses (.eh_frame, .debug_frame, .gcc_except_table, the debug sections)
// mean before linking.
#pragma once

#include <cstdint>
#include <vector>

#include "elf/read/view.hpp"

namespace tessel {

// Applies to `bytes`, the contents of section `index` (maybe decompressed), every 32- and
// 64-bit absolute and pc-relative data relocation of the SHT_REL and SHT_RELA sections
// that patch it (S + A, or S + A - P); fields of other relocation types, of machines
// without a list, outside the bytes or naming no symbol keep their bytes. False, with
// nothing changed, outside ET_REL files or when no relocation section patches it.
bool apply_data_relocations(const ElfView& elf, uint64_t index, std::vector<uint8_t>& bytes);

// A copy of section `index`'s bytes with its data relocations applied: the bytes as they
// are outside ET_REL files, empty for a section without bytes in the file.
std::vector<uint8_t> relocated_section_bytes(const ElfView& elf, uint64_t index);

}  // namespace tessel
