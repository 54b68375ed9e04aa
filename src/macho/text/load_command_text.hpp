// The texts of Mach-O load commands and the names of their fields. Every operation
// that has a numeric form takes `symbolic`: names when true, plain numbers when false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "macho/read/view.hpp"

namespace tessel {

// The command's name; "LC_0x52" (its number in hex) for a kind without one.
std::string load_command_name(uint32_t cmd);
// Why a command too short for its kind cannot be read: its name, offset and sizes.
std::string too_short_command_text(const LoadCommandRef& command, const TooShortCommand& too_short);
std::string platform_text(uint32_t platform, bool symbolic);
std::string tool_text(uint32_t tool, bool symbolic);
std::string uuid_text(Bytes sixteen_bytes);
// The name string of a dylib or dylinker command cut to valid UTF-8; nothing when it
// cannot be read.
std::optional<std::string> command_string_text(const CommandString& name);

// The texts of the decoded commands: `command` gives cmd and cmdsize.
std::string segment_command_text(const LoadCommandRef& command, const MachoSegment& segment, bool symbolic);
std::string symtab_command_text(const LoadCommandRef& command, const SymtabCommand& symtab);
std::string dysymtab_command_text(const LoadCommandRef& command, const DysymtabCommand& dysymtab);
// Nothing when the name string cannot be read ("Invalid load command string offset").
std::optional<std::string> dylib_command_text(const LoadCommandRef& command, const DylibCommand& dylib,
                                              bool symbolic);
std::optional<std::string> dylinker_command_text(const LoadCommandRef& command, const DylinkerCommand& dylinker);
std::string uuid_command_text(const LoadCommandRef& command, const UuidCommand& uuid);
std::string linkedit_data_command_text(const LoadCommandRef& command, const LinkeditDataCommand& data);
std::string dyld_info_command_text(const LoadCommandRef& command, const DyldInfoCommand& info);
std::string entry_point_command_text(const LoadCommandRef& command, const EntryPointCommand& entry);
std::string source_version_command_text(const LoadCommandRef& command, const SourceVersionCommand& source,
                                        bool symbolic);
// The two lines of one build tool entry.
std::string build_tool_text(const BuildToolVersion& tool, bool symbolic);
// The tool entries are listed when they fit in the command.
std::string build_version_command_text(const LoadCommandRef& command, const BuildVersionCommand& build,
                                       bool symbolic);

}  // namespace tessel
