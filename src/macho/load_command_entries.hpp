// The directories that show a file's load commands.
#pragma once

#include <vector>

#include "macho/macho_context.hpp"
#include "tree.hpp"

namespace tessel {

// Plain: the command structures themselves, as listed under "01 LoadCommands".
enum class LoadCommandMode { Plain };

// One directory per command, numbered by its position in `commands`.
std::vector<Node> load_command_entries(const std::vector<LoadCommandRef>& commands, const MachoContext& macho,
                                       const DisasmContext& disasm, LoadCommandMode mode);

}  // namespace tessel
