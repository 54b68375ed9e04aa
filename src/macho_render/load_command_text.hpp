// The texts of Mach-O load commands and the names of their fields. Every operation
// that has a numeric form takes `symbolic`: names when true, plain numbers when false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "reader/macho_view.hpp"

namespace tessel {

std::string load_command_name(uint32_t cmd);
std::string platform_text(uint32_t platform, bool symbolic);
std::string tool_text(uint32_t tool, bool symbolic);
std::string uuid_text(Bytes sixteen_bytes);
// The string at `offset` of a command, up to the first NUL inside the command;
// nothing when the offset is beyond the command or no NUL follows.
std::optional<std::string> load_command_string(Bytes command, uint32_t offset);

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

}  // namespace tessel
