// Mach-O constants: magic numbers, CPU types, file types, header flags, load command
// kinds, section types with their names, header sizes and the size of the fixed part
// each load command kind must hold before it can be read. Each is defined here once.
#pragma once

#include <cstdint>

#include "base/named_values.hpp"

namespace tessel {

// Each list below binds a name to its value once: it defines the constants here, and
// macho/text/constant_names.hpp expands it with TESSEL_MACHO_NAMED_VALUE into the name
// table that texts look values up in. An entry is X(constant, value) when the shown
// name is the constant's own, X(constant, value, "name") when it differs.
#define TESSEL_MACHO_CONSTANT(constant, value, ...) inline constexpr uint32_t constant = value;
// Makes one element of a NamedValue array, with its trailing comma, so a whole list can stand
// between the braces of a table. __VA_OPT__ passes a comma on when a name was given; a comma
// without a name would count as a second, empty argument and select TESSEL_MACHO_GIVEN_NAME.
#define TESSEL_MACHO_NAMED_VALUE(constant, value, ...) NamedValue{constant, TESSEL_MACHO_NAME_OF(constant __VA_OPT__(, ) __VA_ARGS__)},
// Chooses a naming macro by argument count, then calls it with the same arguments. The two
// candidates are appended after the real arguments, so a given name shifts them one place to the
// right.
#define TESSEL_MACHO_NAME_OF(...) TESSEL_MACHO_PICK_NAME(__VA_ARGS__, TESSEL_MACHO_GIVEN_NAME, TESSEL_MACHO_OWN_NAME)(__VA_ARGS__)
// Yields its third argument. For (MH_MAGIC) that is TESSEL_MACHO_OWN_NAME; for (MH_MAGIC_64,
// "MH_MAGIC64") the extra argument moves TESSEL_MACHO_GIVEN_NAME into third place.
#define TESSEL_MACHO_PICK_NAME(a, b, picked, ...) picked
// Stringizes the constant's identifier, which works as long as that identifier is not itself a
// macro; it would be expanded to its value on the way here.
#define TESSEL_MACHO_OWN_NAME(constant) #constant
#define TESSEL_MACHO_GIVEN_NAME(constant, name) name

// Thin and universal magic numbers, as the first four bytes read big-endian.
#define TESSEL_MACHO_MAGICS(X)             \
  X(MH_MAGIC, 0xfeedface)                  \
  X(MH_MAGIC_64, 0xfeedfacf, "MH_MAGIC64") \
  X(MH_CIGAM, 0xcefaedfe)                  \
  X(MH_CIGAM_64, 0xcffaedfe, "MH_CIGAM64")

// Each CIGAM value is its magic with the bytes reversed: 0xcafebabe becomes 0xbebafeca. The 64-bit
// pair differs from the 32-bit one in a single byte.
#define TESSEL_MACHO_FAT_MAGICS(X) \
  X(FAT_MAGIC, 0xcafebabe)         \
  X(FAT_MAGIC_64, 0xcafebabf)      \
  X(FAT_CIGAM, 0xbebafeca)         \
  X(FAT_CIGAM_64, 0xbfbafeca)

// A 64-bit type is its 32-bit relative with 0x01000000 set: 7 becomes 0x01000007 for X86_64, and
// 18 (0x12) becomes 0x01000012 for PPC64. ARM64_32 sets 0x02000000 on 12 instead. CPU_TYPE_ANY is
// -1 held as an unsigned number.
#define TESSEL_MACHO_CPU_TYPES(X)                   \
  X(CPU_TYPE_ANY, 0xffffffff, "ANY")                \
  X(CPU_TYPE_VAX, 1, "VAX")                         \
  X(CPU_TYPE_MC680X0, 6, "MC680X0")                 \
  X(CPU_TYPE_X86, 7, "I386")                        \
  X(CPU_TYPE_X86_64, 0x01000007, "X86_64")          \
  X(CPU_TYPE_MIPS, 8, "MIPS")                       \
  X(CPU_TYPE_MC98000, 10, "MC98000")                \
  X(CPU_TYPE_HPPA, 11, "HPPA")                      \
  X(CPU_TYPE_ARM, 12, "ARM")                        \
  X(CPU_TYPE_ARM64, 0x0100000c, "ARM64")            \
  X(CPU_TYPE_ARM64_32, 0x0200000c, "ARM64_32")      \
  X(CPU_TYPE_MC88000, 13, "MC88000")                \
  X(CPU_TYPE_SPARC, 14, "SPARC")                    \
  X(CPU_TYPE_I860, 15, "I860")                      \
  X(CPU_TYPE_ALPHA, 16, "ALPHA")                    \
  X(CPU_TYPE_PPC, 18, "PPC")                        \
  X(CPU_TYPE_PPC64, 0x01000012, "PPC64")

// The values are consecutive numbers, not bits, so a file has exactly one of them. They share the
// MH_ prefix with the header flags, and some values too (MH_OBJECT and MH_NOUNDEFS are both 1), so
// the two lists need separate name tables.
#define TESSEL_MACHO_FILE_TYPES(X)        \
  X(MH_OBJECT, 1, "OBJECT")               \
  X(MH_EXECUTE, 2, "EXECUTE")             \
  X(MH_FVMLIB, 3, "FVMLIB")               \
  X(MH_CORE, 4, "CORE")                   \
  X(MH_PRELOAD, 5, "PRELOAD")             \
  X(MH_DYLIB, 6, "DYLIB")                 \
  X(MH_DYLINKER, 7, "DYLINKER")           \
  X(MH_BUNDLE, 8, "BUNDLE")               \
  X(MH_DYLIB_STUB, 9, "DYLIB_STUB")       \
  X(MH_DSYM, 10, "DSYM")                  \
  X(MH_KEXT_BUNDLE, 11, "KEXTBUNDLE")     \
  X(MH_FILESET, 12, "FILESET")

// In the order the flags are named: 0x400000 comes before 0x200000 and 0x100000.
#define TESSEL_MACHO_HEADER_FLAGS(X)                                     \
  X(MH_NOUNDEFS, 0x1, "NOUNDEFS")                                        \
  X(MH_INCRLINK, 0x2, "INCRLINK")                                        \
  X(MH_DYLDLINK, 0x4, "DYLDLINK")                                        \
  X(MH_BINDATLOAD, 0x8, "BINDATLOAD")                                    \
  X(MH_PREBOUND, 0x10, "PREBOUND")                                       \
  X(MH_SPLIT_SEGS, 0x20, "SPLIT_SEGS")                                   \
  X(MH_LAZY_INIT, 0x40, "LAZY_INIT")                                     \
  X(MH_TWOLEVEL, 0x80, "TWOLEVEL")                                       \
  X(MH_FORCE_FLAT, 0x100, "FORCE_FLAT")                                  \
  X(MH_NOMULTIDEFS, 0x200, "NOMULTIDEFS")                                \
  X(MH_NOFIXPREBINDING, 0x400, "NOFIXPREBINDING")                        \
  X(MH_PREBINDABLE, 0x800, "PREBINDABLE")                                \
  X(MH_ALLMODSBOUND, 0x1000, "ALLMODSBOUND")                             \
  X(MH_SUBSECTIONS_VIA_SYMBOLS, 0x2000, "SUBSECTIONS_VIA_SYMBOLS")       \
  X(MH_CANONICAL, 0x4000, "CANONICAL")                                   \
  X(MH_WEAK_DEFINES, 0x8000, "WEAK_DEFINES")                             \
  X(MH_BINDS_TO_WEAK, 0x10000, "BINDS_TO_WEAK")                          \
  X(MH_ALLOW_STACK_EXECUTION, 0x20000, "ALLOW_STACK_EXECUTION")          \
  X(MH_DEAD_STRIPPABLE_DYLIB, 0x400000, "DEAD_STRIPPABLE_DYLIB")         \
  X(MH_PIE, 0x200000, "PIE")                                             \
  X(MH_NO_REEXPORTED_DYLIBS, 0x100000, "NO_REEXPORTED_DYLIBS")           \
  X(MH_HAS_TLV_DESCRIPTORS, 0x800000)                                    \
  X(MH_NO_HEAP_EXECUTION, 0x1000000)                                     \
  X(MH_APP_EXTENSION_SAFE, 0x2000000, "APP_EXTENSION_SAFE")              \
  X(MH_NLIST_OUTOFSYNC_WITH_DYLDINFO, 0x4000000, "NLIST_OUTOFSYNC_WITH_DYLDINFO")

// Commands that dyld must understand carry the LC_REQ_DYLD bit as part of their value:
// LC_LOAD_WEAK_DYLIB is 0x18 with 0x80000000 set. Compare a command whole, without masking that
// bit: LC_DYLD_INFO (0x22) and LC_DYLD_INFO_ONLY (0x80000022) differ in nothing else. LC_REQ_DYLD
// is listed as an entry of its own although it is a flag and not a command.
#define TESSEL_MACHO_LOAD_COMMANDS(X)         \
  X(LC_SEGMENT, 0x1)                          \
  X(LC_SYMTAB, 0x2)                           \
  X(LC_SYMSEG, 0x3)                           \
  X(LC_THREAD, 0x4)                           \
  X(LC_UNIXTHREAD, 0x5)                       \
  X(LC_LOADFVMLIB, 0x6)                       \
  X(LC_IDFVMLIB, 0x7)                         \
  X(LC_IDENT, 0x8)                            \
  X(LC_FVMFILE, 0x9)                          \
  X(LC_PREPAGE, 0xa)                          \
  X(LC_DYSYMTAB, 0xb)                         \
  X(LC_LOAD_DYLIB, 0xc)                       \
  X(LC_ID_DYLIB, 0xd)                         \
  X(LC_LOAD_DYLINKER, 0xe)                    \
  X(LC_ID_DYLINKER, 0xf)                      \
  X(LC_PREBOUND_DYLIB, 0x10)                  \
  X(LC_ROUTINES, 0x11)                        \
  X(LC_SUB_FRAMEWORK, 0x12)                   \
  X(LC_SUB_UMBRELLA, 0x13)                    \
  X(LC_SUB_CLIENT, 0x14)                      \
  X(LC_SUB_LIBRARY, 0x15)                     \
  X(LC_TWOLEVEL_HINTS, 0x16)                  \
  X(LC_PREBIND_CKSUM, 0x17)                   \
  X(LC_SEGMENT_64, 0x19)                      \
  X(LC_ROUTINES_64, 0x1a)                     \
  X(LC_UUID, 0x1b)                            \
  X(LC_CODE_SIGNATURE, 0x1d)                  \
  X(LC_SEGMENT_SPLIT_INFO, 0x1e)              \
  X(LC_LAZY_LOAD_DYLIB, 0x20)                 \
  X(LC_ENCRYPTION_INFO, 0x21)                 \
  X(LC_DYLD_INFO, 0x22)                       \
  X(LC_VERSION_MIN_MACOSX, 0x24)              \
  X(LC_VERSION_MIN_IPHONEOS, 0x25)            \
  X(LC_FUNCTION_STARTS, 0x26)                 \
  X(LC_DYLD_ENVIRONMENT, 0x27)                \
  X(LC_DATA_IN_CODE, 0x29)                    \
  X(LC_SOURCE_VERSION, 0x2a)                  \
  X(LC_DYLIB_CODE_SIGN_DRS, 0x2b)             \
  X(LC_ENCRYPTION_INFO_64, 0x2c)              \
  X(LC_LINKER_OPTION, 0x2d)                   \
  X(LC_LINKER_OPTIMIZATION_HINT, 0x2e)        \
  X(LC_VERSION_MIN_TVOS, 0x2f)                \
  X(LC_VERSION_MIN_WATCHOS, 0x30)             \
  X(LC_NOTE, 0x31)                            \
  X(LC_BUILD_VERSION, 0x32)                   \
  X(LC_ATOM_INFO, 0x36)                       \
  X(LC_REQ_DYLD, 0x80000000)                  \
  X(LC_LOAD_WEAK_DYLIB, 0x80000018)           \
  X(LC_RPATH, 0x8000001c)                     \
  X(LC_REEXPORT_DYLIB, 0x8000001f)            \
  X(LC_DYLD_INFO_ONLY, 0x80000022)            \
  X(LC_LOAD_UPWARD_DYLIB, 0x80000023)         \
  X(LC_MAIN, 0x80000028)                      \
  X(LC_DYLD_EXPORTS_TRIE, 0x80000033)         \
  X(LC_DYLD_CHAINED_FIXUPS, 0x80000034)       \
  X(LC_FILESET_ENTRY, 0x80000035)

// The type of a section: the low byte of its flags.
#define TESSEL_MACHO_SECTION_TYPES(X)            \
  X(S_REGULAR, 0)                                \
  X(S_ZEROFILL, 1)                               \
  X(S_CSTRING_LITERALS, 2)                       \
  X(S_4BYTE_LITERALS, 3)                         \
  X(S_8BYTE_LITERALS, 4)                         \
  X(S_LITERAL_POINTERS, 5)                       \
  X(S_NON_LAZY_SYMBOL_POINTERS, 6)               \
  X(S_LAZY_SYMBOL_POINTERS, 7)                   \
  X(S_SYMBOL_STUBS, 8)                           \
  X(S_MOD_INIT_FUNC_POINTERS, 9)                 \
  X(S_MOD_TERM_FUNC_POINTERS, 10)                \
  X(S_COALESCED, 11)                             \
  X(S_GB_ZEROFILL, 12)                           \
  X(S_INTERPOSING, 13)                           \
  X(S_16BYTE_LITERALS, 14)                       \
  X(S_DTRACE_DOF, 15)                            \
  X(S_LAZY_DYLIB_SYMBOL_POINTERS, 16)            \
  X(S_THREAD_LOCAL_REGULAR, 17)                  \
  X(S_THREAD_LOCAL_ZEROFILL, 18)                 \
  X(S_THREAD_LOCAL_VARIABLES, 19)                \
  X(S_THREAD_LOCAL_VARIABLE_POINTERS, 20)        \
  X(S_THREAD_LOCAL_INIT_FUNCTION_POINTERS, 21)   \
  X(S_INIT_FUNC_OFFSETS, 22)

// The kinds of definition in the N_TYPE bits of a symbol's n_type (<mach-o/nlist.h>).
#define TESSEL_MACHO_SYMBOL_TYPES(X) \
  X(N_UNDF, 0x0)                     \
  X(N_ABS, 0x2)                      \
  X(N_INDR, 0xa)                     \
  X(N_PBUD, 0xc)                     \
  X(N_SECT, 0xe)

// Code signature blobs, big endian whatever the file's byte order.
#define TESSEL_MACHO_CODE_SIGNATURE_MAGICS(X)      \
  X(CSMAGIC_BLOBWRAPPER, 0xfade0b01)               \
  X(CSMAGIC_EMBEDDED_SIGNATURE_OLD, 0xfade0b02)    \
  X(CSMAGIC_REQUIREMENT, 0xfade0c00)               \
  X(CSMAGIC_REQUIREMENTS, 0xfade0c01)              \
  X(CSMAGIC_CODEDIRECTORY, 0xfade0c02)             \
  X(CSMAGIC_EMBEDDED_SIGNATURE, 0xfade0cc0)        \
  X(CSMAGIC_DETACHED_SIGNATURE, 0xfade0cc1)        \
  X(CSMAGIC_EMBEDDED_ENTITLEMENTS, 0xfade7171)     \
  X(CSMAGIC_EMBEDDED_DER_ENTITLEMENTS, 0xfade7172) \
  X(CSMAGIC_EMBEDDED_LAUNCH_CONSTRAINT, 0xfade8181)

// Turns the lists into uint32_t constants. The expansions have to come before the functions below,
// which compare against these names, and they take no semicolon because TESSEL_MACHO_CONSTANT ends
// each definition with its own. A new list needs a line here, or its constants do not exist.
TESSEL_MACHO_MAGICS(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_FAT_MAGICS(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_CPU_TYPES(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_FILE_TYPES(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_HEADER_FLAGS(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_LOAD_COMMANDS(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_SECTION_TYPES(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_SYMBOL_TYPES(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_CODE_SIGNATURE_MAGICS(TESSEL_MACHO_CONSTANT)

// The bits of a symbol's n_type (<mach-o/nlist.h>): debugging entries, private
// externals, the kind of definition and external visibility.
inline constexpr uint8_t N_STAB = 0xe0;
// The four masks split the byte without overlap: 0xe0, 0x10, 0x0e and 0x01 add up to 0xff. When a
// bit of N_STAB is set the whole byte is a debugging entry's type, so the other three masks apply
// just to symbols with none of those bits.
inline constexpr uint8_t N_PEXT = 0x10;
// Masks without shifting, so the result compares directly with N_UNDF to N_SECT: an n_type of 0x0f
// gives 0x0e, N_SECT, and its remaining bit is N_EXT.
inline constexpr uint8_t N_TYPE = 0x0e;
inline constexpr uint8_t N_EXT = 0x01;

// The bit of an ARM function symbol's n_desc that marks its code as Thumb.
inline constexpr uint16_t N_ARM_THUMB_DEF = 0x0008;

// The low byte of a section's flags is its type; the rest are attributes.
inline constexpr uint32_t SECTION_TYPE_MASK = 0xff;
// Drops the attributes: flags of 0x80000408 give 8, S_SYMBOL_STUBS. Use it before comparing with
// an S_ type constant, since a section with an attribute set would match none of them.
constexpr uint32_t section_type(uint32_t flags) { return flags & SECTION_TYPE_MASK; }

// The section attributes that mark code: only instructions, or some.
inline constexpr uint32_t S_ATTR_PURE_INSTRUCTIONS = 0x80000000;
inline constexpr uint32_t S_ATTR_SOME_INSTRUCTIONS = 0x00000400;
// Takes the full flags, not the result of section_type, which has already lost both attribute
// bits. Flags of 0x80000408 have both set, and either one is enough.
constexpr bool holds_instructions(uint32_t flags) {
  return (flags & (S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS)) != 0;
}

// Section types whose bytes are zeros the loader makes, with nothing in the file.
constexpr bool is_zero_fill(uint32_t type) {
  // Compares for equality, so `type` must be the bare type from section_type; full flags with an
  // attribute set would be taken for a section that has file bytes.
  return type == S_ZEROFILL || type == S_GB_ZEROFILL || type == S_THREAD_LOCAL_ZEROFILL;
}

// Entries of the indirect symbol table that name no symbol.
inline constexpr uint32_t INDIRECT_SYMBOL_LOCAL = 0x80000000;
// May be combined with INDIRECT_SYMBOL_LOCAL, giving 0xc0000000, so test the bits rather than
// compare the whole entry. Other entries are indexes into the symbol table.
inline constexpr uint32_t INDIRECT_SYMBOL_ABS = 0x40000000;

// The load commands that name a dylib the file depends on, in load order.
constexpr bool is_dylib_load(uint32_t cmd) {
  // Dylib ordinals count these commands from 1, so adding or dropping a kind here shifts the
  // ordinal of each dylib after it. LC_ID_DYLIB stays out because it names the file itself. The
  // values are compared with their LC_REQ_DYLD bit, so 0x80000018 matches and 0x18 does not.
  return cmd == LC_LOAD_DYLIB || cmd == LC_LOAD_WEAK_DYLIB || cmd == LC_REEXPORT_DYLIB ||
         cmd == LC_LAZY_LOAD_DYLIB || cmd == LC_LOAD_UPWARD_DYLIB;
}

// Seven 4-byte fields; the load commands start right after the header, so choosing the wrong width
// misplaces all of them.
inline constexpr uint64_t MACH_HEADER_SIZE_32 = 28;
// One reserved 4-byte field more than the 32-bit header.
inline constexpr uint64_t MACH_HEADER_SIZE_64 = 32;

// Two 16-byte names and nine 4-byte fields: 32 + 36 = 68. The 64-bit form widens the address and
// size to 8 bytes and gains a third reserved field, giving 80.
inline constexpr uint64_t SECTION_SIZE_32 = 68;
inline constexpr uint64_t SECTION_SIZE_64 = 80;
// The value is a symbol's last field and the one that widens, from 4 to 8 bytes, so the fields
// before it keep their offsets in both forms.
inline constexpr uint64_t NLIST_SIZE_32 = 12;
inline constexpr uint64_t NLIST_SIZE_64 = 16;

// The command kind and its total size, 4 bytes each, which open every load command. The command
// sizes below include these 8 bytes.
inline constexpr uint64_t LOAD_COMMAND_HEADER_SIZE = 8;
// The section headers follow this fixed part within the same command: a 64-bit segment with two
// sections takes 72 + 2 * 80 = 232 bytes.
inline constexpr uint64_t SEGMENT_COMMAND_SIZE_32 = 56;
inline constexpr uint64_t SEGMENT_COMMAND_SIZE_64 = 72;
inline constexpr uint64_t SYMTAB_COMMAND_SIZE = 24;
inline constexpr uint64_t DYSYMTAB_COMMAND_SIZE = 80;
// Covers the header, the name's offset, a timestamp and two versions. The name itself lies after
// the fixed part, at an offset counted from the start of the command.
inline constexpr uint64_t DYLIB_COMMAND_SIZE = 24;
inline constexpr uint64_t DYLINKER_COMMAND_SIZE = 12;
inline constexpr uint64_t UUID_COMMAND_SIZE = 24;
// The header, a file offset and a size. LC_CODE_SIGNATURE, LC_FUNCTION_STARTS and LC_DATA_IN_CODE
// are among the commands with this layout.
inline constexpr uint64_t LINKEDIT_DATA_COMMAND_SIZE = 16;
inline constexpr uint64_t ENCRYPTION_INFO_COMMAND_SIZE_32 = 20;
// The 4 bytes beyond the 32-bit form are padding.
inline constexpr uint64_t ENCRYPTION_INFO_COMMAND_SIZE_64 = 24;
// The header and five offset and size pairs: rebase, bind, weak bind, lazy bind and export data, 8
// + 5 * 8 = 48.
inline constexpr uint64_t DYLD_INFO_COMMAND_SIZE = 48;
inline constexpr uint64_t SOURCE_VERSION_COMMAND_SIZE = 16;
// Ends with the count of the tool records that follow it.
inline constexpr uint64_t BUILD_VERSION_COMMAND_SIZE = 24;
inline constexpr uint64_t ENTRY_POINT_COMMAND_SIZE = 24;
inline constexpr uint64_t NOTE_COMMAND_SIZE = 40;
// The header and one string offset, as in LC_RPATH; the text comes after.
inline constexpr uint64_t STRING_COMMAND_SIZE = 12;
inline constexpr uint64_t VERSION_MIN_COMMAND_SIZE = 16;
// The header alone; the register states that follow vary in number and size.
inline constexpr uint64_t THREAD_COMMAND_SIZE = 8;
inline constexpr uint64_t LINKER_OPTION_COMMAND_SIZE = 12;
inline constexpr uint64_t IDENT_COMMAND_SIZE = 8;
inline constexpr uint64_t FILESET_ENTRY_COMMAND_SIZE = 32;
// The header and eight fields, 4 bytes wide here and 8 in the 64-bit form: 8 + 32 = 40 against 8 +
// 64 = 72.
inline constexpr uint64_t ROUTINES_COMMAND_SIZE_32 = 40;
inline constexpr uint64_t ROUTINES_COMMAND_SIZE_64 = 72;
inline constexpr uint64_t PREBOUND_DYLIB_COMMAND_SIZE = 20;
inline constexpr uint64_t TWOLEVEL_HINTS_COMMAND_SIZE = 16;
inline constexpr uint64_t FVMLIB_COMMAND_SIZE = 20;
inline constexpr uint64_t FVMFILE_COMMAND_SIZE = 16;
inline constexpr uint64_t SYMSEG_COMMAND_SIZE = 16;
inline constexpr uint64_t PREBIND_CKSUM_COMMAND_SIZE = 12;
inline constexpr uint64_t PREPAGE_COMMAND_SIZE = 8;
// A relocation entry, not a load command: a 4-byte address and 4 bytes of packed bit fields.
inline constexpr uint64_t RELOCATION_INFO_SIZE = 8;

}  // namespace tessel
