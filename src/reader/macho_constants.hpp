// Mach-O constants: magic numbers, header sizes, the CPU types with a disassembler,
// load command kinds and the size of the fixed part each kind must hold before it can
// be read. Each is defined here once.
#pragma once

#include <cstdint>

namespace tessel {

// The two magics differ only in the last byte, and a file of the opposite byte order shows them
// reversed, as 0xcefaedfe for the 32-bit one.
inline constexpr uint32_t MH_MAGIC = 0xfeedface;
inline constexpr uint32_t MH_MAGIC_64 = 0xfeedfacf;
// Seven 32-bit words; the 64-bit header adds a reserved eighth, hence 32.
inline constexpr uint64_t MACH_HEADER_SIZE_32 = 28;
inline constexpr uint64_t MACH_HEADER_SIZE_64 = 32;

inline constexpr uint32_t CPU_TYPE_X86 = 7;
// The 0x01000000 bit marks a 64-bit ABI: this is CPU_TYPE_X86 with that bit set.
inline constexpr uint32_t CPU_TYPE_X86_64 = 0x01000007;
inline constexpr uint32_t CPU_TYPE_ARM64 = 0x0100000c;

inline constexpr uint32_t LC_SEGMENT = 0x1;
inline constexpr uint32_t LC_SYMTAB = 0x2;
inline constexpr uint32_t LC_DYSYMTAB = 0xb;
inline constexpr uint32_t LC_SEGMENT_64 = 0x19;
inline constexpr uint32_t LC_FUNCTION_STARTS = 0x26;

inline constexpr uint32_t LC_LOAD_DYLIB = 0xc;
inline constexpr uint32_t LC_ID_DYLIB = 0xd;
inline constexpr uint32_t LC_LOAD_DYLINKER = 0xe;
inline constexpr uint32_t LC_ID_DYLINKER = 0xf;
inline constexpr uint32_t LC_UUID = 0x1b;
inline constexpr uint32_t LC_CODE_SIGNATURE = 0x1d;
inline constexpr uint32_t LC_SEGMENT_SPLIT_INFO = 0x1e;
inline constexpr uint32_t LC_LAZY_LOAD_DYLIB = 0x20;
inline constexpr uint32_t LC_ENCRYPTION_INFO = 0x21;
inline constexpr uint32_t LC_DYLD_INFO = 0x22;
inline constexpr uint32_t LC_DYLD_ENVIRONMENT = 0x27;
inline constexpr uint32_t LC_DATA_IN_CODE = 0x29;
inline constexpr uint32_t LC_SOURCE_VERSION = 0x2a;
inline constexpr uint32_t LC_DYLIB_CODE_SIGN_DRS = 0x2b;
inline constexpr uint32_t LC_ENCRYPTION_INFO_64 = 0x2c;
inline constexpr uint32_t LC_LINKER_OPTIMIZATION_HINT = 0x2e;
inline constexpr uint32_t LC_NOTE = 0x31;
inline constexpr uint32_t LC_BUILD_VERSION = 0x32;
// The 0x80000000 bit tells the dynamic linker that it must understand the command. It is part of
// the value, so compare the whole word: LC_DYLD_INFO and LC_DYLD_INFO_ONLY differ in this bit
// alone.
inline constexpr uint32_t LC_LOAD_WEAK_DYLIB = 0x80000018;
inline constexpr uint32_t LC_REEXPORT_DYLIB = 0x8000001f;
inline constexpr uint32_t LC_DYLD_INFO_ONLY = 0x80000022;
inline constexpr uint32_t LC_LOAD_UPWARD_DYLIB = 0x80000023;
inline constexpr uint32_t LC_MAIN = 0x80000028;
inline constexpr uint32_t LC_DYLD_EXPORTS_TRIE = 0x80000033;
inline constexpr uint32_t LC_DYLD_CHAINED_FIXUPS = 0x80000034;

// Two 16-byte names and nine 32-bit words make 68; with address and size widened to 64 bits and
// eight words left, it is 80.
inline constexpr uint64_t SECTION_SIZE_32 = 68;
inline constexpr uint64_t SECTION_SIZE_64 = 80;
// Only the value field widens, from 4 to 8 bytes.
inline constexpr uint64_t NLIST_SIZE_32 = 12;
inline constexpr uint64_t NLIST_SIZE_64 = 16;

// The cmd and cmdsize words, which the command sizes below include.
inline constexpr uint64_t LOAD_COMMAND_HEADER_SIZE = 8;
// Covers the segment alone; its section records follow it within cmdsize.
inline constexpr uint64_t SEGMENT_COMMAND_SIZE_32 = 56;
inline constexpr uint64_t SEGMENT_COMMAND_SIZE_64 = 72;
inline constexpr uint64_t SYMTAB_COMMAND_SIZE = 24;
inline constexpr uint64_t DYSYMTAB_COMMAND_SIZE = 80;
// The library name is not counted: it is a string after these 24 bytes, found by an offset from
// the command's start.
inline constexpr uint64_t DYLIB_COMMAND_SIZE = 24;
inline constexpr uint64_t DYLINKER_COMMAND_SIZE = 12;
inline constexpr uint64_t UUID_COMMAND_SIZE = 24;
inline constexpr uint64_t LINKEDIT_DATA_COMMAND_SIZE = 16;
inline constexpr uint64_t ENCRYPTION_INFO_COMMAND_SIZE_32 = 20;
inline constexpr uint64_t ENCRYPTION_INFO_COMMAND_SIZE_64 = 24;
inline constexpr uint64_t DYLD_INFO_COMMAND_SIZE = 48;
inline constexpr uint64_t SOURCE_VERSION_COMMAND_SIZE = 16;
inline constexpr uint64_t BUILD_VERSION_COMMAND_SIZE = 24;
inline constexpr uint64_t ENTRY_POINT_COMMAND_SIZE = 24;
inline constexpr uint64_t NOTE_COMMAND_SIZE = 40;

// Linkedit-data commands: cmd, cmdsize, then the file range of their data.
inline bool is_linkedit_data_command(uint32_t cmd) {
  // These kinds share the 16-byte layout of LINKEDIT_DATA_COMMAND_SIZE: the 8-byte header, a
  // 32-bit offset and a 32-bit size. LC_DYLD_INFO stays out because its record holds five such
  // ranges, 8 + 5 * 8 = 48 bytes.
  switch (cmd) {
    case LC_CODE_SIGNATURE:
    case LC_SEGMENT_SPLIT_INFO:
    case LC_FUNCTION_STARTS:
    case LC_DATA_IN_CODE:
    case LC_DYLIB_CODE_SIGN_DRS:
    case LC_LINKER_OPTIMIZATION_HINT:
    case LC_DYLD_EXPORTS_TRIE:
    case LC_DYLD_CHAINED_FIXUPS:
      return true;
    default:
      return false;
  }
}

}  // namespace tessel
