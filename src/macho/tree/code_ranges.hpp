// How the bytes of a Mach-O file's code are read: the entries of its LC_DATA_IN_CODE
// are data, and in ARM files the functions marked N_ARM_THUMB_DEF (or whose function
// start has bit 0 set) are Thumb code up to the next function start.
#pragma once

#include <vector>

#include "disasm/disasm.hpp"
#include "macho/read/view.hpp"
#include "macho/tree/context.hpp"

namespace tessel {

// Ascending by start. `functions` gives the listing's function starts; `with_data`
// lays the data-in-code entries over the code (the annotated form), else only the
// ARM and Thumb functions are told apart. Empty for CPUs without a disassembler.
std::vector<CodeRange> macho_code_ranges(const MachoView& view, const std::vector<LoadCommandRef>& commands,
                                         const DisasmContext& functions, bool with_data);

}  // namespace tessel
