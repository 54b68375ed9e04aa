// The bytes of a section of a relocatable file with the data relocations that fill its
// fields applied, as a linker placing every section at address 0 would: what the
// tables that hold addresses (.eh_frame, .debug_frame, .gcc_except_table) mean before
// linking.
#pragma once

#include <cstdint>
#include <vector>

#include "elf/read/view.hpp"

namespace tessel {

// A copy of the bytes of section `index`, with every 32- and 64-bit absolute and
// pc-relative data relocation that targets it applied (S + A, or S + A - P). Fields of
// other relocation types keep their bytes. Outside ET_REL files, or for a section
// without bytes in the file, the bytes as they are (empty when there are none).
std::vector<uint8_t> relocated_section_bytes(const ElfView& elf, uint64_t index);

}  // namespace tessel
