/*
 * Walks a call frame section entry by entry and turns each CIE and FDE into this program's own
 * records, with LLVM doing the parsing of fields, CFA programs and unwind rows. For each offset,
 * entry_place finds the entry's bounds and, for an FDE, its CIE; unreadable_sizes then screens the
 * CIE's size fields, and EntryTable copies the bytes into a miniature section that LLVM parses
 * alone. The parsed entry goes through cie_entry or fde_entry, which convert instructions first,
 * because the registers those name decide what add_rows asks of each row. Offsets in the results
 * are those of the real section, taken from EntryPlace, since LLVM sees only the miniature one. A
 * failure ends the walk with a message, and entries already visited stay valid.
 */
#include "unwind/read/call_frames.hpp"

#include "base/text.hpp"
#include "unwind/read/pointer_encoding.hpp"

#include <array>
#include <set>
#include <utility>

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFDataExtractor.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugFrame.h>
#include <llvm/Support/Casting.h>
#include <llvm/Support/Error.h>

namespace tessel {
namespace {

using llvm::dwarf::CFIProgram;
using llvm::dwarf::UnwindLocation;

// AArch64's DW_CFA_AARCH64_negate_ra_state toggles this pseudo register.
constexpr uint32_t AARCH64_RA_SIGN_STATE = 34;
constexpr uint8_t DW_CFA_GNU_WINDOW_SAVE = 0x2d;
constexpr uint8_t DW_CFA_GNU_NEGATIVE_OFFSET_EXTENDED = 0x2f;

// The result selects how LLVM names machine-dependent opcodes. It does not set the width of
// addresses, which EntryTable::parse passes separately from the section's address_size.
llvm::Triple::ArchType triple_arch(FrameMachine machine, bool big_endian) {
  switch (machine) {
    case FrameMachine::x86: return llvm::Triple::x86;
    case FrameMachine::x86_64: return llvm::Triple::x86_64;
    case FrameMachine::arm: return big_endian ? llvm::Triple::armeb : llvm::Triple::arm;
    case FrameMachine::aarch64: return big_endian ? llvm::Triple::aarch64_be : llvm::Triple::aarch64;
    case FrameMachine::mips: return big_endian ? llvm::Triple::mips64 : llvm::Triple::mips64el;
    case FrameMachine::ppc: return llvm::Triple::ppc;
    case FrameMachine::ppc64: return big_endian ? llvm::Triple::ppc64 : llvm::Triple::ppc64le;
    case FrameMachine::riscv: return llvm::Triple::riscv64;
    case FrameMachine::sparc: return llvm::Triple::sparcv9;
    case FrameMachine::s390x: return llvm::Triple::systemz;
    case FrameMachine::other: break;
  }
  return llvm::Triple::UnknownArch;
}

// Only the first `count` kinds mean anything. The unused slots are value-initialised to `reg`, so
// reading past `count` would invent register operands.
struct OperandKinds {
  std::array<CfiOperandKind, 3> kinds{};
  size_t count = 0;
};

// The operands of each DW_CFA_* instruction, as the DWARF standard and the GNU and LLVM
// extensions define them.
OperandKinds operand_kinds(uint8_t opcode) {
  using K = CfiOperandKind;
  switch (opcode) {
    case llvm::dwarf::DW_CFA_advance_loc:
    case llvm::dwarf::DW_CFA_advance_loc1:
    case llvm::dwarf::DW_CFA_advance_loc2:
    case llvm::dwarf::DW_CFA_advance_loc4:
    case llvm::dwarf::DW_CFA_MIPS_advance_loc8: return {{K::code_delta}, 1};
    case llvm::dwarf::DW_CFA_set_loc: return {{K::address}, 1};
    case llvm::dwarf::DW_CFA_offset:
    case llvm::dwarf::DW_CFA_offset_extended:
    case llvm::dwarf::DW_CFA_offset_extended_sf:
    case llvm::dwarf::DW_CFA_val_offset:
    case llvm::dwarf::DW_CFA_val_offset_sf:
    case DW_CFA_GNU_NEGATIVE_OFFSET_EXTENDED:
    case llvm::dwarf::DW_CFA_def_cfa_sf: return {{K::reg, K::factored_offset}, 2};
    case llvm::dwarf::DW_CFA_restore:
    case llvm::dwarf::DW_CFA_restore_extended:
    case llvm::dwarf::DW_CFA_undefined:
    case llvm::dwarf::DW_CFA_same_value:
    case llvm::dwarf::DW_CFA_def_cfa_register:
    // The expression block of these two is not listed as an operand: LLVM keeps it apart in the
    // instruction's Expression, and instruction_of converts it from there.
    case llvm::dwarf::DW_CFA_expression:
    case llvm::dwarf::DW_CFA_val_expression: return {{K::reg}, 1};
    case llvm::dwarf::DW_CFA_register: return {{K::reg, K::reg}, 2};
    case llvm::dwarf::DW_CFA_def_cfa: return {{K::reg, K::offset}, 2};
    case llvm::dwarf::DW_CFA_def_cfa_offset:
    case llvm::dwarf::DW_CFA_GNU_args_size: return {{K::offset}, 1};
    case llvm::dwarf::DW_CFA_def_cfa_offset_sf: return {{K::factored_offset}, 1};
    case llvm::dwarf::DW_CFA_LLVM_def_aspace_cfa: return {{K::reg, K::offset, K::address_space}, 3};
    case llvm::dwarf::DW_CFA_LLVM_def_aspace_cfa_sf: return {{K::reg, K::factored_offset, K::address_space}, 3};
  }
  // Opcodes without operands and opcodes not listed both end here. With a count of 0,
  // instruction_of emits no operands for them, whatever LLVM has read.
  return {};
}

// Converts operations until the end or the first one LLVM could not decode. The operations before
// a bad one are kept, and `truncated` tells a reader that the list is incomplete.
Expression expression_of(const llvm::DWARFExpression& source) {
  Expression expression;
  for (const llvm::DWARFExpression::Operation& operation : source) {
    if (operation.isError()) {
      expression.truncated = true;
      break;
    }
    ExpressionOperation out;
    out.opcode = operation.getCode();
    const llvm::StringRef name = llvm::dwarf::OperationEncodingString(out.opcode);
    out.name = std::string_view(name.data(), name.size());
    for (unsigned i = 0; i < 2; ++i) {
      const auto encoding = operation.getDescription().Op[i];
      // SizeNA marks an operand the operation does not have, and operands are filled from the
      // front, so the first one ends the list.
      if (encoding == llvm::DWARFExpression::Operation::SizeNA) break;
      // The raw bits are kept as int64_t whatever the operand's encoding. The matching flag in
      // signed_operands says whether to print them as signed; both vectors must grow together to
      // stay parallel.
      out.operands.push_back(static_cast<int64_t>(operation.getRawOperand(i)));
      out.signed_operands.push_back((encoding & llvm::DWARFExpression::Operation::SignBit) != 0);
    }
    expression.operations.push_back(std::move(out));
  }
  return expression;
}

// `location` is the running code address, shared by all instructions of one program: advances add
// to it and set_loc replaces it. Instructions must therefore be converted in program order, each
// exactly once.
CfiInstruction instruction_of(const CFIProgram::Instruction& source, const CFIProgram& program,
                              uint64_t& location) {
  CfiInstruction out;
  out.opcode = source.Opcode;
  const llvm::StringRef name = program.callFrameString(source.Opcode);
  out.name = std::string_view(name.data(), name.size());
  const OperandKinds kinds = operand_kinds(source.Opcode);
  for (size_t i = 0; i < source.Ops.size() && i < kinds.count; ++i) {
    // `raw` keeps what was read, while `value` starts as the same bits and is scaled below
    // according to the kind. With a data alignment of -8, a factored offset of 2 becomes -16.
    CfiOperand operand{kinds.kinds[i], source.Ops[i], static_cast<int64_t>(source.Ops[i])};
    if (operand.kind == CfiOperandKind::factored_offset) operand.value *= program.dataAlign();
    if (operand.kind == CfiOperandKind::code_delta) {
      // Advances are stored in units of the code alignment. With an alignment of 4, a raw delta of
      // 3 moves 12 bytes, so a location of 0x1000 becomes 0x100c.
      operand.value = static_cast<int64_t>(source.Ops[i] * program.codeAlign());
      location += operand.value;
      out.location = location;
    }
    if (operand.kind == CfiOperandKind::address) {
      // An absolute address discards the advances so far; later deltas count from here.
      location = source.Ops[i];
      out.location = location;
    }
    out.operands.push_back(operand);
  }
  // This opcode stores its offset with the opposite sign, so the scaled value is negated: raw 2
  // with a data alignment of -8 gives -16 above and 16 here. The size test guards the index when
  // fewer operands were read.
  if (source.Opcode == DW_CFA_GNU_NEGATIVE_OFFSET_EXTENDED && out.operands.size() == 2) {
    out.operands[1].value = -out.operands[1].value;
  }
  if (source.Expression) out.expression = expression_of(*source.Expression);
  return out;
}

// `start` is the FDE's first code address, or 0 for a CIE, whose initial instructions belong to no
// address of their own.
std::vector<CfiInstruction> instructions_of(const CFIProgram& program, uint64_t start) {
  std::vector<CfiInstruction> instructions;
  uint64_t location = start;
  for (const CFIProgram::Instruction& instruction : program) {
    instructions.push_back(instruction_of(instruction, program, location));
  }
  return instructions;
}

// The registers that instructions give rules: a row holds rules for no others.
void add_rule_registers(const std::vector<CfiInstruction>& instructions, FrameMachine machine,
                        std::set<uint32_t>& registers) {
  for (const CfiInstruction& instruction : instructions) {
    for (const CfiOperand& operand : instruction.operands) {
      // Registers used only to define the CFA are collected too. That costs nothing, because
      // add_rows skips a register for which the row has no location.
      if (operand.kind == CfiOperandKind::reg) registers.insert(static_cast<uint32_t>(operand.raw));
    }
    // On AArch64 this opcode changes the signing state without naming a register, so the operand
    // loop above cannot find it and the pseudo register is added by hand.
    if (machine == FrameMachine::aarch64 && instruction.opcode == DW_CFA_GNU_WINDOW_SAVE) {
      registers.insert(AARCH64_RA_SIGN_STATE);
    }
  }
}

// Flattens one LLVM location, for the CFA or for a register, into a RegisterRule. Fields that the
// chosen kind does not use keep their defaults.
RegisterRule rule_of(const UnwindLocation& location) {
  RegisterRule rule;
  switch (location.getLocation()) {
    case UnwindLocation::Unspecified: rule.kind = RegisterRule::Kind::unspecified; break;
    case UnwindLocation::Undefined: rule.kind = RegisterRule::Kind::undefined; break;
    case UnwindLocation::Same: rule.kind = RegisterRule::Kind::same; break;
    case UnwindLocation::CFAPlusOffset:
      rule.kind = RegisterRule::Kind::cfa_plus_offset;
      rule.offset = location.getOffset();
      // The location kind does not tell an address from the memory at it. The location is
      // therefore compared with the dereferencing form built from the same offset: a register
      // saved at [CFA-8] is equal to it, a value of CFA+16 is not.
      rule.deref = location == UnwindLocation::createAtCFAPlusOffset(location.getOffset());
      break;
    case UnwindLocation::RegPlusOffset: {
      rule.kind = RegisterRule::Kind::register_plus_offset;
      rule.reg = location.getRegister();
      rule.offset = location.getOffset();
      rule.deref = location == UnwindLocation::createAtRegisterPlusOffset(rule.reg, location.getOffset());
      break;
    }
    case UnwindLocation::DWARFExpr:
      rule.kind = RegisterRule::Kind::expression;
      if (auto bytes = location.getDWARFExpressionBytes()) {
        rule.expression = expression_of(*bytes);
        rule.deref = location == UnwindLocation::createAtDWARFExpression(*bytes);
      }
      break;
    case UnwindLocation::Constant:
      rule.kind = RegisterRule::Kind::constant;
      // A constant shares the `offset` field, so readers must look at `kind` before treating it as
      // a displacement.
      rule.offset = location.getConstant();
      break;
  }
  return rule;
}

// A template because CIE and FDE go to different overloads of UnwindTable::create. If LLVM cannot
// build the table, the reason goes to rows_error and the entry keeps its fields and instructions
// but gets no rows.
template <typename Entry>
void add_rows(const Entry& source, const std::set<uint32_t>& registers, FrameEntry& out) {
  llvm::Expected<llvm::dwarf::UnwindTable> table = llvm::dwarf::UnwindTable::create(&source);
  if (!table) {
    out.rows_error = llvm::toString(table.takeError());
    return;
  }
  for (const llvm::dwarf::UnwindRow& row : *table) {
    RuleRow rule_row;
    // A CIE's initial rules have no address, so the field stays empty instead of showing a
    // misleading 0.
    if (row.hasAddress()) rule_row.address = row.getAddress();
    rule_row.cfa = rule_of(row.getCFAValue());
    // Rows are queried register by register. The ordered set makes the pairs come out by ascending
    // register number, as RuleRow promises.
    for (uint32_t reg : registers) {
      if (auto location = row.getRegisterLocations().getRegisterLocation(reg)) {
        rule_row.registers.emplace_back(reg, rule_of(*location));
      }
    }
    out.rows.push_back(std::move(rule_row));
  }
}

// Where an entry lies in the section, read from its length and CIE pointer fields.
struct EntryPlace {
  uint64_t offset = 0;
  uint64_t end = 0;          // past its last byte
  uint64_t id_offset = 0;    // of its CIE id or CIE pointer field
  bool dwarf64 = false;
  bool terminator = false;   // a zero length
  bool is_cie = false;
  uint64_t cie_offset = 0;   // an FDE's CIE
};

FrameEntry cie_entry(const llvm::dwarf::CIE& cie, FrameMachine machine, FrameDetail detail, const EntryPlace& place) {
  FrameEntry out;
  out.is_cie = true;
  // Taken from `place`, because the offset LLVM knows is the one inside the entry's own small
  // table.
  out.offset = place.offset;
  out.length = cie.getLength();
  out.version = cie.getVersion();
  out.augmentation = cie.getAugmentationString().str();
  out.code_alignment = cie.getCodeAlignmentFactor();
  out.data_alignment = cie.getDataAlignmentFactor();
  out.return_address_register = cie.getReturnAddressRegister();
  const llvm::StringRef data = cie.getAugmentationData();
  out.augmentation_data.assign(data.bytes_begin(), data.bytes_end());
  out.personality = cie.getPersonalityAddress();
  if (auto encoding = cie.getPersonalityEncoding()) out.personality_encoding = static_cast<uint8_t>(*encoding);
  out.fde_encoding = static_cast<uint8_t>(cie.getFDEPointerEncoding());
  out.lsda_encoding = static_cast<uint8_t>(cie.getLSDAPointerEncoding());
  // Callers that only look up fields stop here, which saves converting the instructions and
  // building the unwind rows, the costly part of an entry.
  if (detail == FrameDetail::fields) return out;
  out.instructions = instructions_of(cie.cfis(), 0);
  std::set<uint32_t> registers;
  add_rule_registers(out.instructions, machine, registers);
  add_rows(cie, registers, out);
  return out;
}

// The offset of an FDE's LSDA pointer: after its length, CIE pointer, pc begin and range
// and the length of its augmentation data. Nothing when the pointers have no fixed size.
std::optional<uint64_t> lsda_field_offset(const FrameSection& section, uint64_t fde_offset, uint8_t fde_encoding) {
  // Pc begin and range are both stored at the size of the FDE encoding, so one size serves for the
  // two. A variable-length encoding has no size to skip by.
  const std::optional<uint8_t> size = pointer_size(fde_encoding, section.address_size);
  if (!size) return std::nullopt;
  Cursor cursor(ByteReader(section.bytes, section.big_endian), fde_offset);
  const bool dwarf64 = cursor.u32() == 0xffffffff;
  // In the 32-bit form with 4-byte pointers, an FDE at 0x20 has its length at 0x20, CIE pointer at
  // 0x24, pc begin at 0x28 and range at 0x2c. The augmentation length is then at 0x30, and if that
  // takes one byte, the LSDA pointer is at 0x31.
  cursor.seek(cursor.offset() + (dwarf64 ? 8 + 8 : 4) + 2 * *size);
  cursor.uleb128();
  if (!cursor.ok()) return std::nullopt;
  return cursor.offset();
}

// LLVM reads a pc-relative LSDA pointer relative to nothing when the section lies at
// address 0 (an object's .eh_frame); it is relative to its field there too.
std::optional<uint64_t> lsda_address(const llvm::dwarf::FDE& fde, const FrameSection& section) {
  std::optional<uint64_t> lsda = fde.getLSDAAddress();
  const llvm::dwarf::CIE* cie = fde.getLinkedCIE();
  // `section` is the entry's small table here, not the whole section. Its address decides whether
  // LLVM has already added the field's position; adding it again for a non-zero address would
  // count it twice.
  if (!lsda || !cie || !section.is_eh || section.address != 0) return lsda;
  if (pointer_base(static_cast<uint8_t>(cie->getLSDAPointerEncoding())) != DW_EH_PE_pcrel) return lsda;
  const auto field = lsda_field_offset(section, fde.getOffset(), static_cast<uint8_t>(cie->getFDEPointerEncoding()));
  if (!field) return lsda;
  // The table lies at address 0, so the field's offset in it is also the field's address.
  return *lsda + *field;
}

FrameEntry fde_entry(const llvm::dwarf::FDE& fde, const FrameSection& section, FrameDetail detail,
                     const EntryPlace& place) {
  const FrameMachine machine = section.machine;
  FrameEntry out;
  out.is_cie = false;
  out.offset = place.offset;
  out.length = fde.getLength();
  out.pc_begin = fde.getInitialLocation();
  out.pc_range = fde.getAddressRange();
  out.lsda = lsda_address(fde, section);
  // The CIE pointer inside the table was rewritten by EntryTable, so the real section's offset has
  // to come from `place`.
  out.cie_offset = place.cie_offset;
  if (detail == FrameDetail::fields) return out;
  out.instructions = instructions_of(fde.cfis(), out.pc_begin);
  std::set<uint32_t> registers;
  add_rule_registers(out.instructions, machine, registers);
  if (const llvm::dwarf::CIE* cie = fde.getLinkedCIE()) {
    // An FDE's rows start from the rules its CIE sets up. A register named only there, often the
    // return address, would be missing from every row if just the FDE's own instructions were
    // searched. The converted CIE instructions are thrown away afterwards.
    add_rule_registers(instructions_of(cie->cfis(), 0), machine, registers);
  }
  add_rows(fde, registers, out);
  return out;
}

// LLVM fills its table of CFA operand types on first use without a lock, so that
// producers on several threads may read it half-filled; it is filled once here, under
// the lock of a static's initialisation, before any frames are decoded.
bool fill_operand_types() {
  // The values are an arbitrary valid program; asking for an operand is what makes LLVM fill its
  // table. The Expected has to be tested and its error consumed, since LLVM aborts on an unchecked
  // one in builds with those checks enabled.
  CFIProgram program(1, -8, llvm::Triple::x86_64);
  CFIProgram::Instruction instruction(llvm::dwarf::DW_CFA_def_cfa);
  instruction.Ops = {7, 8};
  program.addInstruction(instruction);
  llvm::Expected<uint64_t> operand = instruction.getOperandAsUnsigned(program, 0);
  if (!operand) llvm::consumeError(operand.takeError());
  return true;
}

// Reads just enough of the header to bound and classify the entry. On failure it returns nothing
// and sets `error`; on success `error` is left alone.
std::optional<EntryPlace> entry_place(const FrameSection& section, uint64_t offset, std::string& error) {
  const ByteReader reader(section.bytes, section.big_endian);
  Cursor cursor(reader, offset);
  EntryPlace place;
  place.offset = offset;
  uint64_t length = cursor.u32();
  // The value 0xffffffff is an escape: the real length follows in eight bytes.
  place.dwarf64 = length == 0xffffffff;
  if (place.dwarf64) length = cursor.u64();
  if (!cursor.ok()) {
    error = "the entry at " + hex(offset) + " is cut short";
    return std::nullopt;
  }
  place.id_offset = cursor.offset();
  if (length == 0) {
    place.terminator = true;
    place.end = place.id_offset;
    return place;
  }
  // The copies made by EntryTable rely on this check, as they use `offset` and `end` as iterator
  // distances without testing them again.
  if (!reader.contains(place.id_offset, length)) {
    error = "the entry at " + hex(offset) + " runs past the section's end";
    return std::nullopt;
  }
  // The length counts from just after the length field. An entry at 0 with a 4-byte length field
  // holding 0x14 ends at 0x18.
  place.end = place.id_offset + length;
  const uint64_t id = cursor.word(place.dwarf64);
  // A CIE is marked by 0 in .eh_frame, but by all ones in .debug_frame, where 0 is a valid offset
  // of a CIE.
  const uint64_t cie_id = section.is_eh ? 0 : (place.dwarf64 ? ~uint64_t{0} : 0xffffffff);
  place.is_cie = cursor.ok() && id == cie_id;
  // In .eh_frame the pointer is a distance back from its own field: a field at 0x1c holding 0x1c
  // names the CIE at 0. In .debug_frame it is the section offset itself. The result means nothing
  // for a CIE and is unchecked; visit_call_frames tests it.
  place.cie_offset = section.is_eh ? place.id_offset - id : id;
  return place;
}

// A CIE of version 4 or later gives the size of its addresses and segment selectors
// (LLVM reads them in .eh_frame too), which LLVM reads fields of without checking (a size
// over 8 overruns its buffer); why the CIE at `cie` cannot be handed to it, nothing when
// it can.
std::optional<std::string> unreadable_sizes(const FrameSection& section, const EntryPlace& cie) {
  // Cutting the bytes at the CIE's end keeps an unterminated augmentation string from running on
  // into the next entry.
  const ByteReader reader(section.bytes.subspan(0, cie.end), section.big_endian);
  Cursor cursor(reader, cie.id_offset + (cie.dwarf64 ? 8 : 4));
  const uint8_t version = cursor.u8();
  // Earlier versions have no size fields, and a missing version byte is left for LLVM to report.
  if (!cursor.ok() || version < 4) return std::nullopt;
  const std::optional<Bytes> augmentation = reader.c_string(cursor.offset());
  if (!augmentation) return "the CIE at " + hex(cie.offset) + " has no end to its augmentation";
  // The sizes follow the string's terminating zero. With a 4-byte id at 4, the version is at 8,
  // the augmentation "zR" at 9 and the address size at 9 + 2 + 1 = 12.
  cursor.seek(cursor.offset() + augmentation->size() + 1);
  const uint8_t address_size = cursor.u8();
  const uint8_t segment_size = cursor.u8();
  const auto readable = [](uint8_t size) { return size == 1 || size == 2 || size == 4 || size == 8; };
  if (!cursor.ok()) return "the CIE at " + hex(cie.offset) + " is cut short";
  if (!readable(address_size)) return "the CIE at " + hex(cie.offset) + " gives an address size of " + dec(address_size);
  // Zero is accepted here, unlike for addresses: it means that the entries carry no segment
  // selector.
  if (segment_size != 0 && !readable(segment_size)) {
    return "the CIE at " + hex(cie.offset) + " gives a segment selector size of " + dec(segment_size);
  }
  return std::nullopt;
}

// One entry (an FDE with its CIE in front) as LLVM reads it: a small table of its own,
// placed so that its pc-relative pointers keep their addresses, so that LLVM holds one
// entry at a time however large the section is.
class EntryTable {
 public:
  // `cie` is null when the entry is itself a CIE. Otherwise the CIE is copied first, wherever it
  // lay in the section, and `start` is its size and so the entry's position in the table.
  EntryTable(const FrameSection& section, const EntryPlace& entry, const EntryPlace* cie) {
    if (cie) bytes_.assign(section.bytes.begin() + cie->offset, section.bytes.begin() + cie->end);
    const uint64_t start = bytes_.size();
    bytes_.insert(bytes_.end(), section.bytes.begin() + entry.offset, section.bytes.begin() + entry.end);
    if (cie) point_at_cie(section, entry, start);
    table_ = section;
    // Taken only once bytes_ is complete, since growing a vector may move its storage.
    table_.bytes = Bytes(bytes_);
    // Shifts the table so that the entry's bytes keep their real addresses. For a section at
    // 0x4000, an FDE at 0x100 behind a 0x18-byte CIE gives a table at 0x40e8, and 0x40e8 + 0x18 is
    // 0x4100 again. The copied CIE does not keep its address, but only the FDE of such a table is
    // converted.
    table_.address = section.address + entry.offset - start;
  }

  // The table's entries, or why LLVM stopped reading them.
  std::optional<std::string> parse(llvm::DWARFDebugFrame& frames) const {
    const llvm::DWARFDataExtractor data(llvm::ArrayRef<uint8_t>(bytes_.data(), bytes_.size()), !table_.big_endian,
                                        table_.address_size);
    if (llvm::Error error = frames.parse(data)) return llvm::toString(std::move(error));
    return std::nullopt;
  }
  const FrameSection& section() const { return table_; }

 private:
  // The FDE's CIE pointer now names the CIE at the table's start.
  void point_at_cie(const FrameSection& section, const EntryPlace& entry, uint64_t start) {
    const uint64_t field = start + (entry.id_offset - entry.offset);
    // The CIE is at table offset 0. A relative pointer reaches it by holding its own field's
    // offset, for example 0x1c at 0x1c; an absolute one holds 0.
    const uint64_t value = section.is_eh ? field : 0;
    const size_t size = entry.dwarf64 ? 8 : 4;
    for (size_t i = 0; i < size; ++i) {
      // Writes the value in the section's byte order, the order in which LLVM will read it back.
      const size_t shift = section.big_endian ? (size - 1 - i) * 8 : i * 8;
      bytes_[field + i] = static_cast<uint8_t>(value >> shift);
    }
  }

  std::vector<uint8_t> bytes_;
  FrameSection table_;
};

}  // namespace

std::optional<std::string> visit_call_frames(const FrameSection& section, FrameDetail detail,
                                             const FrameVisitor& visit) {
  static const bool operand_types_filled = fill_operand_types();
  (void)operand_types_filled;
  std::string error;
  for (uint64_t offset = 0; offset < section.bytes.size();) {
    const std::optional<EntryPlace> entry = entry_place(section, offset, error);
    if (!entry) return error;
    // Advanced before anything can `continue`, and the end is past at least the length field, so
    // each pass makes progress.
    offset = entry->end;
    if (entry->terminator) {
      // A terminator is reported as an entry with only its offset set; its zero length tells it
      // from a real CIE. The walk goes on, as further entries may follow it.
      FrameEntry terminator;
      terminator.offset = entry->offset;
      visit(terminator);
      continue;
    }
    std::optional<EntryPlace> cie;
    if (!entry->is_cie) {
      // The offset comes from the input, so it is bounded first and the target must itself be a
      // CIE. Whatever entry_place put in `error` is replaced by a message naming the FDE.
      cie = entry->cie_offset < section.bytes.size() ? entry_place(section, entry->cie_offset, error) : std::nullopt;
      if (!cie || !cie->is_cie) return "the FDE at " + hex(entry->offset) + " points at no CIE";
    }
    // Must come before the table is parsed, because LLVM reads the sizes during parsing.
    if (std::optional<std::string> unreadable = unreadable_sizes(section, cie ? *cie : *entry)) return unreadable;
    // Declared before `frames` so that it outlives it: the expressions LLVM parses refer to the
    // table's bytes without copying them.
    const EntryTable table(section, *entry, cie ? &*cie : nullptr);
    llvm::DWARFDebugFrame frames(triple_arch(section.machine, section.big_endian), section.is_eh,
                                 table.section().address);
    const std::optional<std::string> stopped = table.parse(frames);
    // An FDE's table also yields the copied CIE, which is skipped because it is visited at its own
    // place in the section. Entries read before a parse error are still handed on, so `stopped` is
    // looked at only after this loop.
    for (const llvm::dwarf::FrameEntry& read : frames.entries()) {
      const auto* fde = llvm::dyn_cast<llvm::dwarf::FDE>(&read);
      const auto* own_cie = llvm::dyn_cast<llvm::dwarf::CIE>(&read);
      if (entry->is_cie && own_cie) visit(cie_entry(*own_cie, section.machine, detail, *entry));
      if (!entry->is_cie && fde) visit(fde_entry(*fde, table.section(), detail, *entry));
    }
    if (stopped) return "the entry at " + hex(entry->offset) + ": " + *stopped;
  }
  return std::nullopt;
}

FrameTable decode_call_frames(const FrameSection& section, FrameDetail detail) {
  FrameTable table;
  // The visited entry is a temporary that ends with the call, so it is copied into the table.
  table.error = visit_call_frames(section, detail, [&table](const FrameEntry& entry) { table.entries.push_back(entry); });
  return table;
}

}  // namespace tessel
