// How the bytes of ELF code sections are read, from the symbol table: ARM and AArch64
// mapping symbols mark where ARM, Thumb or A64 code and data start; ARM files without
// them have Thumb functions, whose symbol values are odd.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "disasm/disasm.hpp"
#include "elf/read/view.hpp"

namespace tessel {

using SectionRanges = std::unordered_map<uint64_t, std::vector<CodeRange>>;

// The ranges of each section that has any, keyed by section index; ascending by start.
// Only ARM and AArch64 code has ranges.
SectionRanges elf_code_ranges(const ElfView& elf);

}  // namespace tessel
