// The names the Mach-O texts show for the constants of macho/read/constants.hpp,
// expanded from the lists that bind each constant to its value and name.
#pragma once

#include "base/named_values.hpp"
#include "macho/read/constants.hpp"

namespace tessel {

inline constexpr NamedValue THIN_MAGIC_NAMES[] = {TESSEL_MACHO_MAGICS(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue FAT_MAGIC_NAMES[] = {TESSEL_MACHO_FAT_MAGICS(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue CPU_TYPE_NAMES[] = {TESSEL_MACHO_CPU_TYPES(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue FILE_TYPE_NAMES[] = {TESSEL_MACHO_FILE_TYPES(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue HEADER_FLAG_NAMES[] = {TESSEL_MACHO_HEADER_FLAGS(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue LOAD_COMMAND_NAMES[] = {TESSEL_MACHO_LOAD_COMMANDS(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue SECTION_TYPE_NAMES[] = {TESSEL_MACHO_SECTION_TYPES(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue SYMBOL_TYPE_NAMES[] = {TESSEL_MACHO_SYMBOL_TYPES(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue CODE_SIGNATURE_MAGIC_NAMES[] = {TESSEL_MACHO_CODE_SIGNATURE_MAGICS(TESSEL_MACHO_NAMED_VALUE)};

}  // namespace tessel
