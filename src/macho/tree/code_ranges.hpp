// How the bytes of a Mach-O file's code are read: the entries of its LC_DATA_IN_CODE
// are data, and in ARM files the functions marked N_ARM_THUMB_DEF are Thumb code up to
// the next function start.
#pragma once

#include <vector>

#include "disasm/disasm.hpp"
#include "macho/read/view.hpp"

namespace tessel {

// Ascending by start. `functions` are the listing's function starts (offsets from its
// base); empty for CPUs without a disassembler.
std::vector<CodeRange> macho_code_ranges(const MachoView& view, const std::vector<LoadCommandRef>& commands,
                                         const DisasmSymbols& functions);

}  // namespace tessel
