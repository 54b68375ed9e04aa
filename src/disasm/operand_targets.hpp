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

enum class TargetKind { Branch, Memory };

struct OperandTarget {
  uint64_t address;
  TargetKind kind;
};

std::optional<OperandTarget> operand_target(DisasmArch arch, const InstructionText& instruction);

}  // namespace tessel
