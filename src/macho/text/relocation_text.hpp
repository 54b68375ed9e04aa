// The rows of a Mach-O section's relocation listing, in the columns of
// `llvm-objdump --macho -r`: address, pcrel, length, extern, type, scattered and the
// symbol, section or value the entry refers to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "macho/read/relocations.hpp"

namespace tessel {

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
