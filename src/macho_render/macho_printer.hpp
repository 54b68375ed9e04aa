// Mach-O names, flags and the texts of headers and load commands. Every operation
// that has a numeric form takes `symbolic`: names when true, plain numbers when false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.hpp"
#include "reader/macho_view.hpp"

namespace tessel {

// ---- Names and flags vocabulary ----
std::string magic_text(uint32_t magic, bool symbolic);
std::string fat_magic_text(uint32_t magic, bool symbolic);
std::string cpu_type_text(uint32_t cputype, bool symbolic);
std::string cpu_subtype_text(uint32_t cputype, uint32_t cpusubtype, bool symbolic);
std::string file_type_text(uint32_t filetype, bool symbolic);
std::string header_flags_text(uint32_t flags, bool symbolic);
std::string load_command_name(uint32_t cmd);
std::string section_flags_text(uint32_t flags, bool symbolic);
std::string segment_flags_text(uint32_t flags, bool symbolic);
std::string protection_text(uint32_t protection, bool symbolic);
std::string platform_text(uint32_t platform, bool symbolic);
std::string tool_text(uint32_t tool, bool symbolic);
std::string symbol_type_text(uint8_t n_type);

// ---- Headers ----
std::string header_text(const MachoHeader& header, bool symbolic);
std::string fat_header_text(uint32_t magic, uint32_t nfat_arch, bool symbolic);
std::string fat_slice_name(uint64_t index, uint32_t cputype, uint32_t cpusubtype);

// ---- Value formats ----
// A fixed-size name field (segname, sectname): the bytes up to the first NUL, or all
// of them, as their longest valid UTF-8 prefix.
std::string name_field_text(Bytes field);
std::string dylib_version_text(uint32_t version, bool symbolic);
std::string version_text(uint32_t version, bool symbolic);
std::string source_version_text(uint64_t version, bool symbolic);
std::string time_stamp_text(uint32_t seconds);
std::string uuid_text(Bytes sixteen_bytes);
// The string at `offset` of a command, up to the first NUL inside the command;
// nothing when the offset is beyond the command or no NUL follows.
std::optional<std::string> load_command_string(Bytes command, uint32_t offset);

// ---- Load command texts ----
// Each takes the command's bytes (cmd and cmdsize included, at least the fixed part
// of its structure) read with `command`'s byte order.
struct BuildToolVersion {
  uint32_t tool = 0;
  uint32_t version = 0;
};
std::string segment_command_text(const ByteReader& command, bool symbolic);
std::string symtab_command_text(const ByteReader& command);
std::string dysymtab_command_text(const ByteReader& command);
// Nothing when the name string cannot be read ("Invalid load command string offset").
std::optional<std::string> dylib_command_text(const ByteReader& command, bool symbolic);
std::optional<std::string> dylinker_command_text(const ByteReader& command);
std::string uuid_command_text(const ByteReader& command);
std::string linkedit_data_command_text(const ByteReader& command);
std::string dyld_info_command_text(const ByteReader& command);
std::string entry_point_command_text(const ByteReader& command);
std::string source_version_command_text(const ByteReader& command, bool symbolic);
// The two lines of one build tool entry.
std::string build_tool_text(const BuildToolVersion& tool, bool symbolic);
std::string build_version_command_text(const ByteReader& command,
                                       const std::vector<BuildToolVersion>& tools, bool symbolic);

// ---- Sections and symbols ----

// The section header text; `is64` adds the reserved3 line of the 64-bit layout.
std::string section_text(const MachoSection& section, bool is64, bool symbolic);
// The strings of a C-string section, one per line: the parts between NUL bytes (the
// part after the last NUL included, even when empty), each cut to valid UTF-8.
std::string cstring_list_text(Bytes contents);

// The five-line text of one symbol table entry. `n_sect_text` is the n_sect value
// as the caller shows it in this mode. Numeric mode never reads `strings`; symbolic
// mode gives nothing when the symbol's name cannot be read.
std::optional<std::string> nlist_text(const MachoSymbol& symbol, std::string_view n_sect_text,
                                      const StringTable& strings, bool symbolic);

}  // namespace tessel
