// The debug sections of a relocatable file as a linker would leave them: their
// relocations name the strings, line tables and code they point at, and the bytes
// hold only the addends (or nothing) until those are applied.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "elf/read/view.hpp"

namespace tessel {

// A copy of section `index`'s bytes with the absolute relocations of the SHT_REL and
// SHT_RELA sections that patch it applied (symbol value plus addend, sections at
// address 0). Nothing when none patches it or the machine's absolute types are not
// known (x86, x86-64, AArch64, ARM, PowerPC64 and s390x are); a relocation outside the
// section or of another type is left out.
std::optional<std::vector<uint8_t>> relocated_section_bytes(const ElfView& elf, uint64_t index);

}  // namespace tessel
