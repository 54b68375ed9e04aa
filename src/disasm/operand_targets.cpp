#include "disasm/operand_targets.hpp"

#include <array>

namespace tessel {
namespace {

// "0x" and 1 to 16 hex digits, the whole text.
std::optional<uint64_t> parse_hex(std::string_view text) {
  if (text.size() < 3 || text.size() > 18 || text.substr(0, 2) != "0x") return std::nullopt;
  uint64_t value = 0;
  for (char c : text.substr(2)) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

// The text after the last ", ": the last operand.
std::string_view last_operand(std::string_view operands) {
  size_t comma = operands.rfind(", ");
  return comma == std::string_view::npos ? operands : operands.substr(comma + 2);
}

bool is_x86_branch(std::string_view mnemonic) {
  if (mnemonic.substr(0, 4) == "bnd ") mnemonic.remove_prefix(4);
  return mnemonic.front() == 'j' || mnemonic == "call" || mnemonic.substr(0, 4) == "loop" || mnemonic == "xbegin";
}

// "[rip + 0x2e3a]" (or "[rip]") inside the operands: relative to the next instruction.
std::optional<uint64_t> rip_relative(const InstructionText& instruction) {
  std::string_view operands = instruction.operands;
  if (operands.find("[rip]") != std::string_view::npos) return instruction.address + instruction.size;
  size_t at = operands.find("[rip ");
  if (at == std::string_view::npos || at + 8 > operands.size()) return std::nullopt;
  const char sign = operands[at + 5];
  size_t close = operands.find(']', at);
  if ((sign != '+' && sign != '-') || close == std::string_view::npos) return std::nullopt;
  auto displacement = parse_hex(operands.substr(at + 7, close - at - 7));
  if (!displacement) return std::nullopt;
  const uint64_t next = instruction.address + instruction.size;
  return sign == '+' ? next + *displacement : next - *displacement;
}

std::optional<OperandTarget> x86_target(const InstructionText& instruction, bool rip_relative_operands) {
  if (is_x86_branch(instruction.mnemonic)) {
    if (auto target = parse_hex(instruction.operands)) return OperandTarget{*target, TargetKind::Branch};
  }
  if (!rip_relative_operands) return std::nullopt;
  if (auto target = rip_relative(instruction)) return OperandTarget{*target, TargetKind::Memory};
  return std::nullopt;
}

template <size_t N>
bool one_of(std::string_view mnemonic, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (mnemonic == name) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 6> ARM64_BRANCHES = {"b", "bl", "cbz", "cbnz", "tbz", "tbnz"};
constexpr std::array<std::string_view, 5> ARM64_PC_RELATIVE = {"adr", "adrp", "ldr", "ldrsw", "prfm"};

// Branches and PC-relative forms carry the absolute address as their last operand,
// "#0x4040"; literal loads are the forms without a bracketed address.
std::optional<OperandTarget> arm64_target(const InstructionText& instruction) {
  std::string_view operand = last_operand(instruction.operands);
  if (operand.substr(0, 1) != "#" || instruction.operands.find('[') != std::string_view::npos) return std::nullopt;
  auto target = parse_hex(operand.substr(1));
  if (!target) return std::nullopt;
  std::string_view mnemonic = instruction.mnemonic;
  if (one_of(mnemonic, ARM64_BRANCHES) || mnemonic.substr(0, 2) == "b.") {
    return OperandTarget{*target, TargetKind::Branch};
  }
  if (one_of(mnemonic, ARM64_PC_RELATIVE)) return OperandTarget{*target, TargetKind::Memory};
  return std::nullopt;
}

}  // namespace

std::optional<OperandTarget> operand_target(DisasmArch arch, const InstructionText& instruction) {
  if (instruction.mnemonic.empty()) return std::nullopt;
  switch (arch) {
    case DisasmArch::X86_32: return x86_target(instruction, false);
    case DisasmArch::X86_64: return x86_target(instruction, true);
    case DisasmArch::Arm64: return arm64_target(instruction);
  }
  return std::nullopt;
}

}  // namespace tessel
