// The rows of a Mach-O section's relocation listing, in the columns of
// `llvm-objdump --macho -r`: address, pcrel, length, extern, type, scattered and the
// symbol, section or value the entry refers to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reader/macho_relocations.hpp"

namespace tessel {

std::string macho_relocation_heading(bool symbolic);

// One row without its newline. In symbolic mode `target` is the last column; in
// numeric mode that column is the symbol or section number, or a scattered entry's value.
std::string macho_relocation_row(const MachoRelocation& entry, uint32_t cputype, std::string_view target,
                                 bool symbolic);

// "byte", "word", "long" or "quad".
std::string_view relocation_length_name(uint8_t length);

}  // namespace tessel
