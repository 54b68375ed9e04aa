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

// A number as the engine writes immediates: hex, or decimal when it is small ("#8").
std::optional<uint64_t> parse_number(std::string_view text) {
  if (auto value = parse_hex(text)) return value;
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<uint64_t>(c - '0');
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
  auto displacement = parse_number(operands.substr(at + 7, close - at - 7));
  if (!displacement) return std::nullopt;
  const uint64_t next = instruction.address + instruction.size;
  return sign == '+' ? next + *displacement : next - *displacement;
}

std::optional<OperandTarget> x86_target(const InstructionText& instruction, bool rip_relative_operands) {
  if (is_x86_branch(instruction.mnemonic)) {
    if (auto target = parse_number(instruction.operands)) return OperandTarget{*target, TargetKind::Branch};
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
// "#0x4040" (or "#8"); literal loads are the forms without a bracketed address.
std::optional<OperandTarget> arm64_target(const InstructionText& instruction) {
  std::string_view operand = last_operand(instruction.operands);
  if (operand.substr(0, 1) != "#" || instruction.operands.find('[') != std::string_view::npos) return std::nullopt;
  auto target = parse_number(operand.substr(1));
  if (!target) return std::nullopt;
  std::string_view mnemonic = instruction.mnemonic;
  if (one_of(mnemonic, ARM64_BRANCHES) || mnemonic.substr(0, 2) == "b.") {
    return OperandTarget{*target, TargetKind::Branch};
  }
  if (one_of(mnemonic, ARM64_PC_RELATIVE)) return OperandTarget{*target, TargetKind::Address, mnemonic == "adrp"};
  return std::nullopt;
}

// "#0x1c", "#-0x4", "#4" or "#-8": a signed immediate written in hex or decimal.
std::optional<int64_t> parse_immediate(std::string_view text) {
  if (text.substr(0, 1) != "#") return std::nullopt;
  text.remove_prefix(1);
  const bool negative = text.substr(0, 1) == "-";
  if (negative) text.remove_prefix(1);
  std::optional<uint64_t> magnitude = parse_number(text);
  if (!magnitude) return std::nullopt;
  return negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
}

constexpr std::array<std::string_view, 17> ARM_CONDITIONS = {"eq", "ne", "hs", "cs", "lo", "cc", "mi", "pl", "vs",
                                                             "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"};

// Whether the mnemonic is `base`, maybe with a condition and a ".w" or ".n" width.
bool is_arm_form(std::string_view mnemonic, std::string_view base) {
  if (mnemonic.ends_with(".w") || mnemonic.ends_with(".n")) mnemonic.remove_suffix(2);
  if (!mnemonic.starts_with(base)) return false;
  std::string_view condition = mnemonic.substr(base.size());
  return condition.empty() || one_of(condition, ARM_CONDITIONS);
}

bool is_arm_branch(std::string_view mnemonic) {
  return is_arm_form(mnemonic, "b") || is_arm_form(mnemonic, "bl") || is_arm_form(mnemonic, "blx") ||
         mnemonic == "cbz" || mnemonic == "cbnz";
}

// "[pc, #imm]" or "[pc]" as the last operand of a literal load: relative to the
// instruction's address plus 8 (ARM) or 4 (Thumb), aligned down to a word.
std::optional<uint64_t> arm_literal(const InstructionText& instruction, bool thumb) {
  std::string_view operands = instruction.operands;
  const size_t at = operands.find(", [pc");
  if (at == std::string_view::npos || !operands.ends_with("]")) return std::nullopt;
  std::string_view offset = operands.substr(at + 5, operands.size() - at - 6);
  int64_t immediate = 0;
  if (!offset.empty()) {
    if (offset.substr(0, 2) != ", ") return std::nullopt;
    auto parsed = parse_immediate(offset.substr(2));
    if (!parsed) return std::nullopt;
    immediate = *parsed;
  }
  const uint64_t pc = (instruction.address + (thumb ? 4 : 8)) & ~uint64_t{3};
  return pc + static_cast<uint64_t>(immediate);
}

// Branch targets are written as addresses, "0x10010"; literal loads as offsets from the
// PC.
std::optional<OperandTarget> arm_target(const InstructionText& instruction, bool thumb) {
  if (is_arm_branch(instruction.mnemonic)) {
    if (auto target = parse_hex(last_operand(instruction.operands))) return OperandTarget{*target, TargetKind::Branch};
  }
  if (is_arm_form(instruction.mnemonic, "ldr")) {
    if (auto target = arm_literal(instruction, thumb)) return OperandTarget{*target, TargetKind::Memory};
  }
  return std::nullopt;
}

// The last operand as an address when it is one, "0x4000": the engine writes direct
// branch targets of MIPS, PowerPC and s390x as absolute addresses.
std::optional<OperandTarget> absolute_operand(const InstructionText& instruction, TargetKind kind) {
  auto target = parse_hex(last_operand(instruction.operands));
  if (!target) return std::nullopt;
  return OperandTarget{*target, kind};
}

bool is_mips_branch(std::string_view mnemonic) {
  return (mnemonic.front() == 'b' && mnemonic != "break") || mnemonic == "j" || mnemonic == "jal" ||
         mnemonic == "jalx" || mnemonic == "jals";
}

// MIPS jumps are written as the address within the jump's region (256 MiB, 128 MiB for
// microMIPS) that the instruction after the jump lies in: the region bits come from
// there. Branches are written as the address.
std::optional<OperandTarget> mips_target(const InstructionText& instruction, uint64_t region_mask) {
  if (!is_mips_branch(instruction.mnemonic)) return std::nullopt;
  auto target = absolute_operand(instruction, TargetKind::Branch);
  if (!target || instruction.mnemonic.front() != 'j') return target;
  target->address = ((instruction.address + 4) & ~region_mask) | (target->address & region_mask);
  return target;
}

// PowerPC branches all start with "b": b, bl, bc, beq, bdnz, ...; bpermd is no branch.
bool is_ppc_branch(std::string_view mnemonic) { return mnemonic.front() == 'b' && mnemonic != "bpermd"; }

// call, the integer, register (br..), floating-point (fb..) and coprocessor (cb..)
// branches; bshuffle is no branch.
bool is_sparc_branch(std::string_view mnemonic) {
  return mnemonic == "call" || (mnemonic.front() == 'b' && mnemonic != "bshuffle") || mnemonic.starts_with("fb") ||
         mnemonic.starts_with("cb");
}

// SPARC targets are written as offsets from the branch, in decimal: call's in bytes,
// the branches' in instruction words ("call 8", "bne %icc, 4", "ba -3").
std::optional<OperandTarget> sparc_target(const InstructionText& instruction) {
  if (!is_sparc_branch(instruction.mnemonic)) return std::nullopt;
  std::string_view operand = last_operand(instruction.operands);
  const bool negative = operand.starts_with('-');
  if (negative) operand.remove_prefix(1);
  if (operand.empty() || operand.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto offset = parse_number(operand);
  if (!offset) return std::nullopt;
  const uint64_t bytes = instruction.mnemonic == "call" ? *offset : *offset * 4;
  return OperandTarget{negative ? instruction.address - bytes : instruction.address + bytes, TargetKind::Branch};
}

// Compare and jump: c, cl (logical), g (64-bit), r (registers) or i (immediate), then
// j and the condition: crj, cgij, clrjh, clgijnl.
bool is_systemz_compare_and_jump(std::string_view mnemonic) {
  if (!mnemonic.starts_with('c')) return false;
  mnemonic.remove_prefix(1);
  if (mnemonic.starts_with('l')) mnemonic.remove_prefix(1);
  if (mnemonic.starts_with('g')) mnemonic.remove_prefix(1);
  return mnemonic.starts_with("rj") || mnemonic.starts_with("ij");
}

// The relative jumps (j, jg, jne, ...), branches (bras, brasl, brc, brct, ...) and
// compare-and-jumps.
bool is_systemz_branch(std::string_view mnemonic) {
  return mnemonic.front() == 'j' || mnemonic.starts_with("br") || is_systemz_compare_and_jump(mnemonic);
}

constexpr std::array<std::string_view, 24> SYSTEMZ_PC_RELATIVE = {
    "larl", "lrl",  "lgrl",  "lgfrl", "llgfrl", "lhrl",  "lghrl", "llhrl", "llghrl", "strl",  "stgrl",  "sthrl",
    "exrl", "pfdrl", "crl",  "cgrl",  "cgfrl",  "chrl",  "cghrl", "clrl",  "clgrl",  "clgfrl", "clhrl", "clghrl"};

std::optional<OperandTarget> systemz_target(const InstructionText& instruction) {
  if (is_systemz_branch(instruction.mnemonic)) return absolute_operand(instruction, TargetKind::Branch);
  if (one_of(instruction.mnemonic, SYSTEMZ_PC_RELATIVE)) return absolute_operand(instruction, TargetKind::Memory);
  return std::nullopt;
}

constexpr uint64_t MIPS_REGION = 0x0fffffff;
constexpr uint64_t MICROMIPS_REGION = 0x07ffffff;

std::optional<OperandTarget> branch_target(bool is_branch, const InstructionText& instruction) {
  if (!is_branch) return std::nullopt;
  return absolute_operand(instruction, TargetKind::Branch);
}

}  // namespace

std::optional<OperandTarget> operand_target(DisasmArch arch, const InstructionText& instruction) {
  if (instruction.mnemonic.empty()) return std::nullopt;
  switch (arch) {
    case DisasmArch::X86_32: return x86_target(instruction, false);
    case DisasmArch::X86_64: return x86_target(instruction, true);
    case DisasmArch::Arm64: return arm64_target(instruction);
    case DisasmArch::Arm: return arm_target(instruction, false);
    case DisasmArch::Thumb: return arm_target(instruction, true);
    case DisasmArch::Mips32:
    case DisasmArch::Mips64:
    case DisasmArch::Mips32R6:
    case DisasmArch::Mips64R6: return mips_target(instruction, MIPS_REGION);
    case DisasmArch::MicroMips: return mips_target(instruction, MICROMIPS_REGION);
    case DisasmArch::Ppc32:
    case DisasmArch::Ppc64: return branch_target(is_ppc_branch(instruction.mnemonic), instruction);
    case DisasmArch::Sparc:
    case DisasmArch::SparcV9: return sparc_target(instruction);
    case DisasmArch::SystemZ: return systemz_target(instruction);
    // LLVM's engine works out the branch targets of the others itself.
    default: break;
  }
  return std::nullopt;
}

}  // namespace tessel
