// The directories that show a file's load commands.
#pragma once

#include <memory>
#include <vector>

#include "macho/tree/context.hpp"
#include "tree/tree.hpp"

namespace tessel {

// Plain: the command structures themselves, as listed under "01 LoadCommands".
// Detailed: the data the commands point at, as shown in the segment that holds it;
// segment commands have no detailed entry.
enum class LoadCommandMode { Plain, Detailed };

// One directory per command, numbered by its position in `commands`. The listings
// and function lists of the detailed entries share `disasm`.
std::vector<Node> load_command_entries(const std::vector<LoadCommandRef>& commands, const MachoContext& macho,
                                       const std::shared_ptr<const DisasmContext>& disasm, LoadCommandMode mode);

}  // namespace tessel
