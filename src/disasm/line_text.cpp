#include "disasm/line_text.hpp"

#include "demangle/demangle.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/text.hpp"
#include "disasm/operand_targets.hpp"

namespace tessel {
namespace {

constexpr size_t BYTE_COLUMN_WIDTH = 48;
// The engine decodes at most 24 bytes into an instruction; data lines are shorter.
constexpr size_t MAX_LINE_BYTES = 24;

void append_line(std::string& out, const ListingLine& line) {
  // Address (at most 16 digits), ":\t", the bytes, and room behind them for the widest
  // padding and its separator.
  char text[16 + 2 + 3 * MAX_LINE_BYTES + BYTE_COLUMN_WIDTH + 1];
  char* p = put_hex_digits(text, line.address, hex_length(line.address));
  *p++ = ':';
  *p++ = '\t';
  for (uint8_t byte : line.bytes) {
    *p++ = ' ';
    p = put_hex_digits(p, byte, 2);
  }
  size_t used = 3 * line.bytes.size();
  size_t fill = used < BYTE_COLUMN_WIDTH ? BYTE_COLUMN_WIDTH - used : 0;
  // A fixed length lets the compiler write the padding in a few stores.
  std::memset(p, ' ', BYTE_COLUMN_WIDTH + 1);
  p += fill + 1;
  out.append(text, p);
  out.append(line.mnemonic);
  out.push_back(' ');
  out.append(line.operands);
}

// The relocations of the bytes [from, to).
std::span<const RelocationNote> relocations_in(const std::vector<RelocationNote>& relocations, uint64_t from,
                                               uint64_t to) {
  auto first = std::lower_bound(relocations.begin(), relocations.end(), from,
                                [](const RelocationNote& note, uint64_t wanted) { return note.address < wanted; });
  auto last = std::find_if(first, relocations.end(), [to](const RelocationNote& note) { return note.address >= to; });
  return {first, last};
}

// The name of an operand target that a relocation at `place` patches.
void append_relocation_target(std::string& out, const RelocationTarget& relocation, const OperandTarget& target,
                              const TargetNames& targets, uint64_t place) {
  if (relocation.section) {
    if (const TargetSymbol* symbol = targets.covering(target.address)) {
      return append_target_name(out, *symbol, target.address);
    }
    return append_named_offset(out, relocation.name, {}, static_cast<int64_t>(target.address - *relocation.section));
  }
  uint64_t base = 0;
  if (relocation.base == RelocationTarget::Base::Place) base = target.page ? place & ~uint64_t{0xfff} : place;
  append_named_offset(out, relocation.name, {}, relocation.addend + static_cast<int64_t>(target.address - base));
}

// " <name+0x1c>" after a branch target, "  # 0x4020 <name>" after a PC-relative
// operand. A relocation that patches the instruction names its target; else a symbol
// covering the address does. A PC-relative operand whose address the engine left to
// be computed gets it even without a name: "  # 0x4020".
void append_target(std::string& out, DisasmArch arch, const ListingLine& line, const TargetNames& targets,
                   std::span<const RelocationNote> relocations) {
  auto target = line.target ? OperandTarget{*line.target, TargetKind::Branch}
                            : operand_target(arch, InstructionText{line.address, static_cast<uint16_t>(line.bytes.size()),
                                                                   line.mnemonic, line.operands});
  if (!target) return;
  auto naming = std::find_if(relocations.begin(), relocations.end(),
                             [](const RelocationNote& note) { return note.target.has_value(); });
  const RelocationNote* relocation = naming != relocations.end() ? &*naming : nullptr;
  const TargetSymbol* symbol = relocation ? nullptr : targets.covering(target->address);
  const bool named = relocation != nullptr || symbol != nullptr;
  if (target->kind == TargetKind::Memory || (target->kind == TargetKind::Address && named)) {
    out.append("  # 0x");
    append_hex_digits(out, target->address);
  }
  if (relocation) return append_relocation_target(out, *relocation->target, *target, targets, relocation->address);
  if (symbol) append_target_name(out, *symbol, target->address);
}

// The lines of the relocations that patch a line's bytes.
void append_relocations(std::string& out, std::span<const RelocationNote> relocations) {
  for (const RelocationNote& note : relocations) {
    out.append("\t\t\t");
    append_hex_digits(out, note.address);
    out.append(": ").append(note.text).push_back('\n');
  }
}

const char* data_unit_mnemonic(size_t size) {
  switch (size) {
    case 4: return ".word";
    case 2: return ".short";
  }
  return ".byte";
}

}  // namespace

ListingLine data_unit_line(uint64_t address, Bytes unit, bool big_endian, std::string& operands) {
  const ByteReader reader(unit, big_endian);
  std::optional<uint64_t> value;
  switch (unit.size()) {
    case 4: value = reader.u32(0); break;
    case 2: value = reader.u16(0); break;
    default: value = reader.u8(0);
  }
  operands = "0x";
  append_hex_digits(operands, value.value_or(0), 2 * unit.size());
  return ListingLine{address, unit, data_unit_mnemonic(unit.size()), operands};
}

ListingLine byte_line(uint64_t address, Bytes bytes, std::string& operands) {
  operands.clear();
  for (uint8_t byte : bytes) {
    if (!operands.empty()) operands.append(", ");
    operands.append("0x");
    append_hex_byte(operands, byte);
  }
  return ListingLine{address, bytes, ".byte", operands};
}

void append_annotated_line(std::string& out, std::optional<DisasmArch> arch, const ListingLine& line,
                           const ListingNotes& notes) {
  if (notes.sources) notes.sources->append(out, line.address, line.address + line.bytes.size());
  append_line(out, line);
  const std::span<const RelocationNote> relocations =
      notes.relocations.empty() ? std::span<const RelocationNote>()
                                : relocations_in(notes.relocations, line.address, line.address + line.bytes.size());
  if (notes.targets && arch) append_target(out, *arch, line, *notes.targets, relocations);
  out.push_back('\n');
  append_relocations(out, relocations);
}

void append_name_lines(std::string& out, NameStyle style, uint64_t address,
                       const std::vector<std::string_view>& names, bool demangle) {
  if (names.empty()) out.append(":\n");
  for (std::string_view name : names) {
    if (style == NameStyle::Elf) {
      append_hex_digits(out, address, 16);
      out.append(" <");
    }
    if (demangle) {
      append_demangled_or_same(out, name);
    } else {
      out.append(name);
    }
    if (style == NameStyle::Elf) out.append(">");
    out.append(":\n");
  }
}

std::shared_ptr<const ListingNotes> no_notes() {
  static const auto none = std::make_shared<const ListingNotes>();
  return none;
}

}  // namespace tessel
