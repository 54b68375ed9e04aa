// Constants of the data dyld reads at load time: the rebase and bind opcode streams,
// the export trie and the chained fixups. Each is bound to its value and name once, in
// lists like those of constants.hpp. The opcode names are expanded here, as decoding
// errors name the opcode; macho/text/dyld_names.hpp expands the other lists.
#pragma once

#include <cstdint>

#include "base/named_values.hpp"
#include "macho/read/constants.hpp"

namespace tessel {

// An opcode byte holds the opcode in its high nibble and an immediate in its low one.
inline constexpr uint8_t DYLD_OPCODE_MASK = 0xf0;
inline constexpr uint8_t DYLD_IMMEDIATE_MASK = 0x0f;

#define TESSEL_REBASE_OPCODES(X)                     \
  X(REBASE_OPCODE_DONE, 0x00)                        \
  X(REBASE_OPCODE_SET_TYPE_IMM, 0x10)                \
  X(REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB, 0x20) \
  X(REBASE_OPCODE_ADD_ADDR_ULEB, 0x30)               \
  X(REBASE_OPCODE_ADD_ADDR_IMM_SCALED, 0x40)         \
  X(REBASE_OPCODE_DO_REBASE_IMM_TIMES, 0x50)         \
  X(REBASE_OPCODE_DO_REBASE_ULEB_TIMES, 0x60)        \
  X(REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB, 0x70)     \
  X(REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB, 0x80)

#define TESSEL_BIND_OPCODES(X)                          \
  X(BIND_OPCODE_DONE, 0x00)                             \
  X(BIND_OPCODE_SET_DYLIB_ORDINAL_IMM, 0x10)            \
  X(BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB, 0x20)           \
  X(BIND_OPCODE_SET_DYLIB_SPECIAL_IMM, 0x30)            \
  X(BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM, 0x40)    \
  X(BIND_OPCODE_SET_TYPE_IMM, 0x50)                     \
  X(BIND_OPCODE_SET_ADDEND_SLEB, 0x60)                  \
  X(BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB, 0x70)      \
  X(BIND_OPCODE_ADD_ADDR_ULEB, 0x80)                    \
  X(BIND_OPCODE_DO_BIND, 0x90)                          \
  X(BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB, 0xa0)            \
  X(BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED, 0xb0)      \
  X(BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB, 0xc0) \
  X(BIND_OPCODE_THREADED, 0xd0)

// The immediates of BIND_OPCODE_THREADED.
#define TESSEL_BIND_THREADED_SUBOPCODES(X)                          \
  X(BIND_SUBOPCODE_THREADED_SET_BIND_ORDINAL_TABLE_SIZE_ULEB, 0x00) \
  X(BIND_SUBOPCODE_THREADED_APPLY, 0x01)

// Rebase and bind types share their values and names.
#define TESSEL_DYLD_FIXUP_TYPES(X)                   \
  X(BIND_TYPE_POINTER, 1, "pointer")                 \
  X(BIND_TYPE_TEXT_ABSOLUTE32, 2, "text absolute32") \
  X(BIND_TYPE_TEXT_PCREL32, 3, "text pcrel32")

#define TESSEL_BIND_SYMBOL_FLAGS(X)                    \
  X(BIND_SYMBOL_FLAGS_WEAK_IMPORT, 0x1, "weak_import") \
  X(BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION, 0x8, "non-weak definition")

// The kind in the low two bits of an export's flags, then the flag bits above them.
#define TESSEL_EXPORT_SYMBOL_KINDS(X)                            \
  X(EXPORT_SYMBOL_FLAGS_KIND_REGULAR, 0x00, "regular")           \
  X(EXPORT_SYMBOL_FLAGS_KIND_THREAD_LOCAL, 0x01, "thread-local") \
  X(EXPORT_SYMBOL_FLAGS_KIND_ABSOLUTE, 0x02, "absolute")

#define TESSEL_EXPORT_SYMBOL_FLAGS(X)                             \
  X(EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION, 0x04, "weak_definition") \
  X(EXPORT_SYMBOL_FLAGS_REEXPORT, 0x08, "reexport")               \
  X(EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER, 0x10, "stub_and_resolver")

#define TESSEL_CHAINED_POINTER_FORMATS(X)     \
  X(DYLD_CHAINED_PTR_ARM64E, 1)               \
  X(DYLD_CHAINED_PTR_64, 2)                   \
  X(DYLD_CHAINED_PTR_32, 3)                   \
  X(DYLD_CHAINED_PTR_32_CACHE, 4)             \
  X(DYLD_CHAINED_PTR_32_FIRMWARE, 5)          \
  X(DYLD_CHAINED_PTR_64_OFFSET, 6)            \
  X(DYLD_CHAINED_PTR_ARM64E_KERNEL, 7)        \
  X(DYLD_CHAINED_PTR_64_KERNEL_CACHE, 8)      \
  X(DYLD_CHAINED_PTR_ARM64E_USERLAND, 9)      \
  X(DYLD_CHAINED_PTR_ARM64E_FIRMWARE, 10)     \
  X(DYLD_CHAINED_PTR_X86_64_KERNEL_CACHE, 11) \
  X(DYLD_CHAINED_PTR_ARM64E_USERLAND24, 12)

#define TESSEL_CHAINED_IMPORT_FORMATS(X) \
  X(DYLD_CHAINED_IMPORT, 1)              \
  X(DYLD_CHAINED_IMPORT_ADDEND, 2)       \
  X(DYLD_CHAINED_IMPORT_ADDEND64, 3)

#define TESSEL_CHAINED_SYMBOL_FORMATS(X) \
  X(DYLD_CHAINED_SYMBOL_UNCOMPRESSED, 0) \
  X(DYLD_CHAINED_SYMBOL_ZLIB, 1)

// The pointer-authentication keys of arm64e.
#define TESSEL_PTRAUTH_KEYS(X) \
  X(PTRAUTH_KEY_IA, 0, "IA")   \
  X(PTRAUTH_KEY_IB, 1, "IB")   \
  X(PTRAUTH_KEY_DA, 2, "DA")   \
  X(PTRAUTH_KEY_DB, 3, "DB")

TESSEL_REBASE_OPCODES(TESSEL_MACHO_CONSTANT)
TESSEL_BIND_OPCODES(TESSEL_MACHO_CONSTANT)
TESSEL_BIND_THREADED_SUBOPCODES(TESSEL_MACHO_CONSTANT)
TESSEL_DYLD_FIXUP_TYPES(TESSEL_MACHO_CONSTANT)
TESSEL_BIND_SYMBOL_FLAGS(TESSEL_MACHO_CONSTANT)
TESSEL_EXPORT_SYMBOL_KINDS(TESSEL_MACHO_CONSTANT)
TESSEL_EXPORT_SYMBOL_FLAGS(TESSEL_MACHO_CONSTANT)
TESSEL_CHAINED_POINTER_FORMATS(TESSEL_MACHO_CONSTANT)
TESSEL_CHAINED_IMPORT_FORMATS(TESSEL_MACHO_CONSTANT)
TESSEL_CHAINED_SYMBOL_FORMATS(TESSEL_MACHO_CONSTANT)
TESSEL_PTRAUTH_KEYS(TESSEL_MACHO_CONSTANT)

inline constexpr NamedValue REBASE_OPCODE_NAMES[] = {TESSEL_REBASE_OPCODES(TESSEL_MACHO_NAMED_VALUE)};
inline constexpr NamedValue BIND_OPCODE_NAMES[] = {TESSEL_BIND_OPCODES(TESSEL_MACHO_NAMED_VALUE)};

inline constexpr uint8_t EXPORT_SYMBOL_FLAGS_KIND_MASK = 0x03;

// Special dylib ordinals of binds and chained imports.
inline constexpr int64_t BIND_SPECIAL_DYLIB_SELF = 0;
inline constexpr int64_t BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE = -1;
inline constexpr int64_t BIND_SPECIAL_DYLIB_FLAT_LOOKUP = -2;
inline constexpr int64_t BIND_SPECIAL_DYLIB_WEAK_LOOKUP = -3;

// Page starts of a segment's chained fixups.
inline constexpr uint16_t DYLD_CHAINED_PTR_START_NONE = 0xffff;
inline constexpr uint16_t DYLD_CHAINED_PTR_START_MULTI = 0x8000;
inline constexpr uint16_t DYLD_CHAINED_PTR_START_LAST = 0x8000;

inline constexpr uint64_t CHAINED_STARTS_IN_SEGMENT_FIXED_SIZE = 22;

}  // namespace tessel
