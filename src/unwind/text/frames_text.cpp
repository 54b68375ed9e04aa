/*
 * Writes call-frame entries as text: a heading, the CIE's fields or the FDE's LSDA, the
 * instructions, and the unwind rules. CallFramesWriter takes entries one at a time through
 * add_entry, which joins the strings that the small text helpers return. Its finish() must come
 * after the last entry, because only then is it known whether to report an empty table.
 * unwind_field and pointer_encoding_text also serve the exception-table text.
 */
#include <array>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "unwind/read/pointer_encoding.hpp"
#include "unwind/text/unwind_text.hpp"

namespace tessel {
namespace {

// The index is the DWARF register number, whose order differs from the one in machine
// instructions: 1 is rdx, 2 is rcx and 7 is rsp. Changing the order would misname registers
// without any error.
constexpr std::array<std::string_view, 17> X86_64_REGISTERS = {
    "rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "rip"};
constexpr std::array<std::string_view, 10> X86_REGISTERS = {"eax", "ecx", "edx", "ebx", "esp",
                                                            "ebp", "esi", "edi", "eip", "eflags"};
constexpr std::array<std::string_view, 16> ARM_REGISTERS = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                                            "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};

// The magnitude is computed in unsigned arithmetic so that the smallest int64_t does not overflow.
// For -8, 0 minus 0xfffffffffffffff8 wraps to 8.
std::string signed_text(int64_t value) { return value < 0 ? "-" + dec(0 - static_cast<uint64_t>(value)) : dec(value); }
// Gives a sign even to zero and positive values, so the result can directly follow a base: CFA+0,
// CFA+16, CFA-8.
std::string plus_offset(int64_t value) { return value < 0 ? signed_text(value) : "+" + dec(value); }

// Names a register in the human form as readelf does ("r7 (rsp)"), by number in the raw form.
std::string register_text(FrameMachine machine, uint64_t reg, bool human) {
  std::string text = "r" + dec(reg);
  if (!human) return text;
  // A number with no known name, or a machine without a table, keeps the plain number.
  if (auto name = dwarf_register_name(machine, reg)) text += " (" + std::string(*name) + ")";
  return text;
}

// A register inside a rule: its name alone where it has one.
std::string rule_register(FrameMachine machine, uint64_t reg, bool human) {
  // Rules stay compact this way: the same register gives rsp+8 in the human form and r7+8 in the
  // raw form.
  if (human) {
    if (auto name = dwarf_register_name(machine, reg)) return std::string(*name);
  }
  return "r" + dec(reg);
}

// The two opcode ranges touch: 0x50 to 0x6f are reg0 to reg31, and 0x70 to 0x8f are breg0 to
// breg31. One range test in operation_text therefore covers both.
constexpr uint8_t DW_OP_REG0 = 0x50;
constexpr uint8_t DW_OP_BREG0 = 0x70;
constexpr uint8_t DW_OP_BREG31 = 0x8f;

// DW_OP_regN and DW_OP_bregN name their register in the human form, as readelf does
// ("DW_OP_breg7 (rsp): 8").
std::string operation_text(const ExpressionOperation& operation, FrameMachine machine, bool human) {
  std::string text = human && !operation.name.empty() ? std::string(operation.name) : hex(operation.opcode);
  if (human && operation.opcode >= DW_OP_REG0 && operation.opcode <= DW_OP_BREG31) {
    // Subtracting the start of the right range gives the register number: 0x57 and 0x77 both give
    // 7, which is rsp on x86-64.
    const uint8_t base = operation.opcode >= DW_OP_BREG0 ? DW_OP_BREG0 : DW_OP_REG0;
    if (auto name = dwarf_register_name(machine, operation.opcode - base)) text += " (" + std::string(*name) + ")";
    if (!operation.operands.empty()) text += ':';
  }
  for (size_t i = 0; i < operation.operands.size(); ++i) {
    text += ' ';
    // signed_operands is read at the same index as operands, so it must have an entry for each of
    // them. It decides whether an operand prints as signed decimal or as hex.
    text += operation.signed_operands[i] ? signed_text(operation.operands[i])
                                         : hex(static_cast<uint64_t>(operation.operands[i]));
  }
  return text;
}

std::string expression_text(const Expression& expression, FrameMachine machine, bool human) {
  std::string text = "(";
  for (size_t i = 0; i < expression.operations.size(); ++i) {
    if (i > 0) text += "; ";
    text += operation_text(expression.operations[i], machine, human);
  }
  // Operations decoded before the cut are still shown, and the note follows them after a
  // separator.
  if (expression.truncated) text += expression.operations.empty() ? "cut short" : "; cut short";
  return text + ")";
}

// What the human form writes before an offset, by instruction: where a register is
// saved ("at cfa-8", "is cfa-8" for a value rule) or the CFA's offset ("ofs 8").
std::string offset_prefix(uint8_t opcode) {
  // The cases match whole opcodes. DW_CFA_offset carries its register in the low six bits, so it
  // is recognised as 0x80 only if the instruction's opcode is stored without those bits.
  switch (opcode) {
    case 0x80:  // DW_CFA_offset
    case 0x05:  // DW_CFA_offset_extended
    case 0x11:  // DW_CFA_offset_extended_sf
    case 0x2f: return "at cfa";  // DW_CFA_GNU_negative_offset_extended
    case 0x14:  // DW_CFA_val_offset
    case 0x15: return "is cfa";  // DW_CFA_val_offset_sf
    case 0x0c:  // DW_CFA_def_cfa
    case 0x12:  // DW_CFA_def_cfa_sf
    case 0x30:  // DW_CFA_LLVM_def_aspace_cfa
    case 0x31: return "ofs ";  // DW_CFA_LLVM_def_aspace_cfa_sf
  }
  return {};
}

std::string offset_text(uint8_t opcode, int64_t value) {
  const std::string prefix = offset_prefix(opcode);
  // After "cfa" the sign acts as an operator, so a positive value needs its plus: "at cfa+8" but
  // "ofs 8". An opcode with no prefix prints the signed number alone.
  if (prefix.ends_with("cfa")) return prefix + (value < 0 ? signed_text(value) : "+" + dec(value));
  return prefix + signed_text(value);
}

std::string instruction_text(const CfiInstruction& instruction, FrameMachine machine, bool human) {
  // An instruction without a name falls back to its hex opcode in the human form too, so it still
  // gets a line.
  std::string text = human && !instruction.name.empty() ? std::string(instruction.name) : hex(instruction.opcode);
  if (!instruction.operands.empty() || instruction.expression) text += ':';
  for (const CfiOperand& operand : instruction.operands) {
    text += ' ';
    switch (operand.kind) {
      case CfiOperandKind::reg: text += register_text(machine, operand.raw, human); break;
      case CfiOperandKind::offset:
      case CfiOperandKind::factored_offset:
        // The human form prints operand.value and the raw form operand.raw, so the two forms can
        // show different numbers for one operand.
        text += human ? offset_text(instruction.opcode, operand.value) : hex(operand.raw);
        break;
      case CfiOperandKind::code_delta:
        text += human ? dec(static_cast<uint64_t>(operand.value)) : hex(operand.raw);
        break;
      case CfiOperandKind::address: text += hex(operand.raw); break;
      case CfiOperandKind::address_space: text += "as " + dec(operand.raw); break;
    }
  }
  if (human && instruction.location) text += " to " + hex(*instruction.location);
  if (instruction.expression) text += " " + expression_text(*instruction.expression, machine, human);
  return text;
}

std::string rule_text(const RegisterRule& rule, FrameMachine machine, bool human) {
  std::string text;
  // The first four kinds return at once, so the deref brackets below apply only to rules that
  // compute something from the CFA, a register or an expression.
  switch (rule.kind) {
    case RegisterRule::Kind::unspecified: return "unspecified";
    case RegisterRule::Kind::undefined: return "undefined";
    case RegisterRule::Kind::same: return "same";
    case RegisterRule::Kind::constant: return signed_text(rule.offset);
    case RegisterRule::Kind::cfa_plus_offset: text = "CFA" + plus_offset(rule.offset); break;
    case RegisterRule::Kind::register_plus_offset:
      text = rule_register(machine, rule.reg, human) + plus_offset(rule.offset);
      break;
    case RegisterRule::Kind::expression: text = expression_text(rule.expression, machine, human); break;
  }
  // Brackets mean that the value is read from memory at that address. [CFA-8] is a register saved
  // there, while CFA-8 is the register's value itself.
  return rule.deref ? "[" + text + "]" : text;
}

std::string row_text(const RuleRow& row, FrameMachine machine, bool human) {
  std::string text = "    ";
  // A row without an address starts directly with its CFA rule.
  if (row.address) text += hex(*row.address) + ": ";
  text += "CFA=" + rule_text(row.cfa, machine, human);
  for (const auto& [reg, rule] : row.registers) {
    text += ' ' + rule_register(machine, reg, human) + '=' + rule_text(rule, machine, human);
  }
  return text;
}

}  // namespace

std::string unwind_field(std::string_view label, std::string_view value) {
  // The indent and the padded label take 28 columns together, which lines up the values of
  // neighbouring fields.
  return "  " + pad_right(std::string(label) + ":", 26) + std::string(value);
}

std::string bytes_text(Bytes bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    append_hex_byte(text, byte);
  }
  return text;
}

std::string encoding_field(uint8_t encoding, bool human) { return human ? pointer_encoding_text(encoding) : hex(encoding); }

namespace {

void add_cie_fields(Rows& rows, const FrameEntry& cie, FrameMachine machine, bool human) {
  rows.add(unwind_field("version", dec(cie.version)));
  // The augmentation string comes from the file and may hold any bytes, so it is escaped before it
  // goes between the quotes. The cast only views its characters as bytes for that call.
  rows.add(unwind_field("augmentation", "\"" + utf8_prefix_escaped(std::span(reinterpret_cast<const uint8_t*>(cie.augmentation.data()), cie.augmentation.size())) + "\""));
  rows.add(unwind_field("code alignment factor", dec(cie.code_alignment)));
  rows.add(unwind_field("data alignment factor", signed_text(cie.data_alignment)));
  rows.add(unwind_field("return address register", register_text(machine, cie.return_address_register, human)));
  if (!cie.augmentation_data.empty()) rows.add(unwind_field("augmentation data", bytes_text(cie.augmentation_data)));
  if (cie.personality) {
    const std::string encoding =
        cie.personality_encoding ? " (" + encoding_field(*cie.personality_encoding, human) + ")" : "";
    rows.add(unwind_field("personality", hex(*cie.personality) + encoding));
  }
  // The two encoding fields hold a value even when the CIE does not give one, so the letters of
  // the augmentation string decide what is printed. "zR" shows only the FDE encoding, "zPLR" shows
  // both.
  if (cie.augmentation.find('L') != std::string::npos) {
    rows.add(unwind_field("LSDA pointer encoding", encoding_field(cie.lsda_encoding, human)));
  }
  if (cie.augmentation.find('R') != std::string::npos) {
    rows.add(unwind_field("FDE pointer encoding", encoding_field(cie.fde_encoding, human)));
  }
}

void add_entry(Rows& rows, const FrameEntry& entry, FrameMachine machine, bool human) {
  // A length of zero ends .eh_frame.
  if (entry.is_cie && entry.length == 0) {
    // The terminator is held as a CIE, so this must come before the CIE branch, which would print
    // fields that it does not have.
    rows.add(hex_digits(entry.offset, 8) + " ZERO terminator");
    return;
  }
  std::string heading = hex_digits(entry.offset, 8) + " length=" + hex(entry.length);
  if (entry.is_cie) {
    rows.add(heading + " CIE");
    add_cie_fields(rows, entry, machine, human);
  } else {
    // The second address is exclusive: pc_begin 0x1000 with pc_range 0x20 prints 0x1000..0x1020,
    // where 0x1020 is the first address past the range.
    rows.add(heading + " FDE cie=" + hex_digits(entry.cie_offset, 8) + " pc=" + hex(entry.pc_begin) + ".." +
             hex(entry.pc_begin + entry.pc_range));
    if (entry.lsda) rows.add(unwind_field("LSDA", hex(*entry.lsda)));
  }
  for (const CfiInstruction& instruction : entry.instructions) {
    rows.add("  " + instruction_text(instruction, machine, human));
  }
  // An error alone is enough for the heading, so the error line below does not stand without one.
  // Rows worked out before the error are still printed.
  if (!entry.rows.empty() || entry.rows_error) rows.add(entry.is_cie ? "  initial rules:" : "  rules:");
  for (const RuleRow& row : entry.rows) rows.add(row_text(row, machine, human));
  if (entry.rows_error) rows.add("    error: " + *entry.rows_error);
}

}  // namespace

std::optional<std::string_view> dwarf_register_name(FrameMachine machine, uint64_t reg) {
  // Built once on the first call and kept for the life of the program. It has to be static because
  // the returned string_view points into these strings.
  static const std::array<std::string, 32> aarch64 = [] {
    std::array<std::string, 32> names;
    for (size_t i = 0; i < 31; ++i) names[i] = "x" + dec(i);
    names[31] = "sp";
    return names;
  }();
  switch (machine) {
    case FrameMachine::x86_64:
      // Each table is checked against its own size, and a number past the end leads to nullopt,
      // which callers print as a plain number.
      if (reg < X86_64_REGISTERS.size()) return X86_64_REGISTERS[reg];
      break;
    case FrameMachine::x86:
      if (reg < X86_REGISTERS.size()) return X86_REGISTERS[reg];
      break;
    case FrameMachine::arm:
      if (reg < ARM_REGISTERS.size()) return ARM_REGISTERS[reg];
      break;
    case FrameMachine::aarch64:
      if (reg < aarch64.size()) return aarch64[reg];
      // These numbers lie beyond the array, which ends with sp at 31. The number 33 between them
      // gets no name.
      if (reg == 32) return "pc";
      if (reg == 34) return "ra_sign_state";
      break;
    default: break;
  }
  return std::nullopt;
}

std::string pointer_encoding_text(uint8_t encoding) {
  // This must come before the byte is split, or 0xff would be described as an indirect pointer
  // with an unknown base and an unknown format.
  if (encoding == DW_EH_PE_omit) return "omit";
  // The index is the format code itself, and an empty string marks a code without a name, which is
  // printed as a number below.
  static constexpr std::array<std::string_view, 16> FORMATS = {
      "absptr", "uleb128", "udata2", "udata4", "udata8", "", "", "", "", "sleb128", "sdata2", "sdata4", "sdata8",
      "", "", ""};
  static constexpr std::array<std::string_view, 8> BASES = {"",        "pcrel",   "textrel", "datarel",
                                                            "funcrel", "aligned", "",        ""};
  std::string text;
  if (encoding & DW_EH_PE_indirect) text += "indirect ";
  // The base bits are shifted down to an index from 0 to 7. For 0x9b the result is "indirect pcrel
  // sdata4": the top bit, then base 1, then format 0x0b. Base 0 is absolute and adds no word,
  // while an unnamed base is printed by its number.
  const std::string_view base = BASES[pointer_base(encoding) >> 4];
  if (!base.empty()) text += std::string(base) + " ";
  else if (pointer_base(encoding) != 0) text += "base " + hex(pointer_base(encoding)) + " ";
  const std::string_view format = FORMATS[pointer_format(encoding)];
  text += format.empty() ? "format " + hex(pointer_format(encoding)) : std::string(format);
  return text;
}

void CallFramesWriter::operator()(const FrameEntry& entry) {
  add_entry(rows_, entry, machine_, human_);
  // Cleared for each entry written, a terminator included, so a table that holds only a terminator
  // does not count as empty.
  empty_ = false;
}

void CallFramesWriter::finish(const std::optional<std::string>& error) {
  if (error) rows_.add("error: " + *error);
  // When there is an error it already explains why nothing was printed, so the note is left out.
  if (empty_ && !error) rows_.add("no entries");
}

void append_call_frames_text(Sink& sink, const FrameTable& table, FrameMachine machine, bool human) {
  CallFramesWriter writer(sink, machine, human);
  for (const FrameEntry& entry : table.entries) writer(entry);
  // The table's error is passed in last, so the entries decoded before it appear above it.
  writer.finish(table.error);
}

}  // namespace tessel
