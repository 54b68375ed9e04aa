// The names the dyld texts show, expanded from the lists of macho/read/dyld_constants.hpp,
// and those of the special dylib ordinals.
#pragma once

#include <cstdint>

#include "base/named_values.hpp"
#include "macho/read/dyld_constants.hpp"

namespace tessel {

// Each list is a macro that takes another macro and applies it to its entries, so a constant added
// to a list in dyld_constants.hpp gets its name here without an edit to the table.
inline constexpr NamedValue DYLD_FIXUP_TYPE_NAMES[] = {TESSEL_DYLD_FIXUP_TYPES(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue BIND_SYMBOL_FLAG_NAMES[] = {TESSEL_BIND_SYMBOL_FLAGS(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue EXPORT_SYMBOL_KIND_NAMES[] = {TESSEL_EXPORT_SYMBOL_KINDS(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue EXPORT_SYMBOL_FLAG_NAMES[] = {TESSEL_EXPORT_SYMBOL_FLAGS(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue CHAINED_POINTER_FORMAT_NAMES[] = {TESSEL_CHAINED_POINTER_FORMATS(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue CHAINED_IMPORT_FORMAT_NAMES[] = {TESSEL_CHAINED_IMPORT_FORMATS(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue CHAINED_SYMBOL_FORMAT_NAMES[] = {TESSEL_CHAINED_SYMBOL_FORMATS(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue PTRAUTH_KEY_NAMES[] = {TESSEL_PTRAUTH_KEYS(TESSEL_MACHO_NAMED_VALUE)};

// The values are cast to 64 bits because the special ordinals are signed: -1 becomes
// 0xffffffffffffffff. A lookup must widen its int64_t ordinal the same way; the 32-bit pattern
// 0xffffffff would match no row.
inline constexpr NamedValue SPECIAL_DYLIB_NAMES[] = {
    {static_cast<uint64_t>(BIND_SPECIAL_DYLIB_SELF), "self"},
    {static_cast<uint64_t>(BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE), "main-executable"},
    {static_cast<uint64_t>(BIND_SPECIAL_DYLIB_FLAT_LOOKUP), "flat-namespace"},
    {static_cast<uint64_t>(BIND_SPECIAL_DYLIB_WEAK_LOOKUP), "weak-lookup"},
};

}  // namespace tessel
