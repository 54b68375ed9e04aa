// The text of the ARM exception index: one block per function with its unwind
// instructions in words, as `readelf -u` shows them. `human` names the functions and
// the instructions; the raw form shows the words and instruction bytes. Rows are joined
// by line feeds, without one after the last.
#pragma once

#include "base/sink.hpp"
#include "elf/read/arm_exidx.hpp"
#include "elf/read/function_names.hpp"

namespace tessel {

// What an unwind instruction does, in words ("pop {r4, r14}", "vsp = vsp + 16").
std::string arm_unwind_op_text(const ArmUnwindOp& op);

void append_arm_exidx_text(Sink& sink, const ArmExidxTable& table, const ElfFunctionNames& functions, bool human);

}  // namespace tessel
