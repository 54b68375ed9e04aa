// Names for the addresses a Mach-O file's code points at: its defined symbols, and
// each symbol stub named after the symbol it imports ("_puts@stub").
#pragma once

#include <memory>

#include "disasm/target_names.hpp"
#include "macho/tree/context.hpp"

namespace tessel {

std::shared_ptr<const TargetNames> macho_target_names(const MachoContext& macho);

}  // namespace tessel
