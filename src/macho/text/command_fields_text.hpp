// The texts of the load command kinds that describe the file rather than point at
// data of their own: strings, minimum versions, thread states, linker options and the
// commands of old and rare file kinds. Like load_command_text.hpp, the operations
// that have a numeric form take `symbolic`; those that read a string from the command
// give nothing when it cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "macho/read/view.hpp"

namespace tessel {

std::optional<std::string> string_command_text(const LoadCommandRef& command, const StringCommand& string);
std::string version_min_command_text(const LoadCommandRef& command, const VersionMinCommand& version,
                                     bool symbolic);
// The registers of the flavours known for `cputype` by name, other flavours as words.
std::string thread_command_text(const LoadCommandRef& command, const ThreadCommand& thread, uint32_t cputype,
                                bool symbolic);
std::string string_list_command_text(const LoadCommandRef& command, const StringListCommand& list);
std::optional<std::string> fileset_entry_command_text(const LoadCommandRef& command,
                                                      const FilesetEntryCommand& entry);
std::string routines_command_text(const LoadCommandRef& command, const RoutinesCommand& routines);
std::optional<std::string> prebound_dylib_command_text(const LoadCommandRef& command,
                                                       const PreboundDylibCommand& prebound);
std::string twolevel_hints_command_text(const LoadCommandRef& command, const TwolevelHintsCommand& hints);
std::optional<std::string> fvmlib_command_text(const LoadCommandRef& command, const FvmlibCommand& fvmlib);
std::string symseg_command_text(const LoadCommandRef& command, const SymsegCommand& symseg);
std::string prebind_cksum_command_text(const LoadCommandRef& command, const PrebindChecksumCommand& checksum);
std::string bare_command_text(const LoadCommandRef& command);
std::string encryption_info_command_text(const LoadCommandRef& command, const EncryptionInfoCommand& encryption);
std::string note_command_text(const LoadCommandRef& command, const NoteCommand& note);

}  // namespace tessel
