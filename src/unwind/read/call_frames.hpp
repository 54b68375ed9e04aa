// The call frame tables .eh_frame and .debug_frame (Mach-O __eh_frame) decoded: each CIE
// and FDE with its fields, its CFA instructions with typed operands, and for an FDE the
// rows of rules the instructions make (a CIE's rows are its initial rules).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.hpp"

namespace tessel {

// The machines whose register numbers and CFA opcodes differ; `other` reads the common ones.
enum class FrameMachine { other, x86, x86_64, arm, aarch64, mips, ppc, ppc64, riscv, sparc, s390x };

struct FrameSection {
  Bytes bytes;
  uint64_t address = 0;  // of the first byte, for pc-relative pointers
  bool big_endian = false;
  uint8_t address_size = 8;
  bool is_eh = true;  // .eh_frame's layout (CIE pointers relative, "z" augmentations)
  FrameMachine machine = FrameMachine::other;
};

// One operation of a DWARF expression: its opcode, name and operands as read.
struct ExpressionOperation {
  uint8_t opcode = 0;
  std::string_view name;  // empty for an opcode without one
  std::vector<int64_t> operands;
  std::vector<bool> signed_operands;  // by operand
};

struct Expression {
  std::vector<ExpressionOperation> operations;
  bool truncated = false;  // an operation could not be read; the ones before it are kept
};

// What an operand of a CFA instruction is; the factored kinds are already multiplied.
enum class CfiOperandKind { reg, offset, factored_offset, code_delta, address, address_space };

struct CfiOperand {
  CfiOperandKind kind = CfiOperandKind::offset;
  uint64_t raw = 0;   // as read
  int64_t value = 0;  // the register, or the offset in bytes, or the address
};

struct CfiInstruction {
  uint8_t opcode = 0;  // DW_CFA_advance_loc, _offset and _restore without their low bits
  std::string_view name;
  std::vector<CfiOperand> operands;
  std::optional<Expression> expression;
  // For instructions that move the location: the address they move it to.
  std::optional<uint64_t> location;
};

// How a register (or the CFA) is found at a row: `deref` reads memory at the address
// the rule computes (`[CFA-8]`), otherwise the value is the address itself (`CFA+16`).
struct RegisterRule {
  enum class Kind { unspecified, undefined, same, cfa_plus_offset, register_plus_offset, expression, constant };
  Kind kind = Kind::unspecified;
  bool deref = false;
  uint32_t reg = 0;
  int64_t offset = 0;  // the constant for Kind::constant
  Expression expression;
};

struct RuleRow {
  std::optional<uint64_t> address;  // none for a CIE's initial rules
  RegisterRule cfa;
  std::vector<std::pair<uint32_t, RegisterRule>> registers;  // by register number
};

struct FrameEntry {
  bool is_cie = true;
  uint64_t offset = 0;  // in the section
  uint64_t length = 0;  // as the length field says
  std::vector<CfiInstruction> instructions;
  std::vector<RuleRow> rows;
  std::optional<std::string> rows_error;  // why the rows stop where they do

  // A CIE's fields.
  uint8_t version = 0;
  std::string augmentation;
  uint64_t code_alignment = 0;
  int64_t data_alignment = 0;
  uint64_t return_address_register = 0;
  std::vector<uint8_t> augmentation_data;
  std::optional<uint64_t> personality;
  std::optional<uint8_t> personality_encoding;
  uint8_t fde_encoding = 0;
  uint8_t lsda_encoding = 0;

  // An FDE's fields.
  uint64_t cie_offset = 0;
  uint64_t pc_begin = 0;
  uint64_t pc_range = 0;
  std::optional<uint64_t> lsda;
};

struct FrameTable {
  std::vector<FrameEntry> entries;
  // Why decoding stopped before the end; the entries before are kept.
  std::optional<std::string> error;
};

// How much of each entry is converted: everything, or the fields without instructions
// and rows (for tables that look FDEs up).
enum class FrameDetail { full, fields };
using FrameVisitor = std::function<void(const FrameEntry& entry)>;

// Decodes the table and hands each entry to `visit` in section order as it is
// converted, so that one entry at a time is held; returns why decoding stopped before
// the end, when it did (the entries before it have been visited).
std::optional<std::string> visit_call_frames(const FrameSection& section, FrameDetail detail,
                                             const FrameVisitor& visit);

// Every entry at once.
FrameTable decode_call_frames(const FrameSection& section, FrameDetail detail = FrameDetail::full);

}  // namespace tessel
