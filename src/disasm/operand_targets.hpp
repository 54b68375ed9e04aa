// The address an instruction's operand points at, read from the operand text the
// engine wrote: a direct branch or call target, or a PC-relative memory operand.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "disasm/disasm.hpp"

namespace tessel {

struct InstructionText {
  uint64_t address;
  uint16_t size;
  std::string_view mnemonic;
  std::string_view operands;
};

// A direct branch target, a PC-relative operand whose address the engine leaves to be
// computed (x86-64 "[rip + 0x10]", ARM "[pc, #4]"), or one the engine wrote as the
// address itself (AArch64 adr, adrp and literal loads).
enum class TargetKind { Branch, Memory, Address };

struct OperandTarget {
  uint64_t address;
  TargetKind kind;
  // AArch64 adrp: the address is a 4 KiB page, relative to the page of the instruction.
  bool page = false;
};

std::optional<OperandTarget> operand_target(DisasmArch arch, const InstructionText& instruction);

}  // namespace tessel
