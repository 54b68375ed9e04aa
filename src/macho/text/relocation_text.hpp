// The rows of a Mach-O section's relocation listing, in the columns of
// `llvm-objdump --macho -r`: address, pcrel, length, extern, type, scattered and the
// symbol, section or value the entry refers to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "macho/read/relocations.hpp"

namespace tessel {

// X86_64_RELOC_*, ARM64_RELOC_*, GENERIC_RELOC_* (i386), ARM_RELOC_* or PPC_RELOC_*;
// nothing for a type or CPU without a name.
std::optional<std::string_view> macho_relocation_type_name(uint32_t cputype, uint8_t type);

std::string macho_relocation_heading(bool symbolic);

// What a row needs besides its entry: the CPU type, whether the entry is or pairs
// with an ARM half relocation, and in symbolic mode the last column.
struct RelocationRowContext {
  uint32_t cputype = 0;
  bool arm_half = false;
  std::string_view target;
};

// One row without its newline. The last column is `context.target` in symbolic mode;
// in numeric mode the symbol or section number, or a scattered entry's value. The
// symbolic address of a PAIR entry is blank, as its r_address holds the other half.
std::string macho_relocation_row(const MachoRelocation& entry, const RelocationRowContext& context, bool symbolic);

}  // namespace tessel
