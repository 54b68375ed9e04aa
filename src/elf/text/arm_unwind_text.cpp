/*
 * Writes the ARM exception index as rows of text from entries that are already decoded.
 * append_arm_exidx_text walks the table, and add_entry gives each entry a heading, its personality
 * routine and LSDA where present, one row per unwind instruction and last its error. In the human
 * form the instruction rows carry words after the bytes, taken from arm_unwind_op_text. Errors are
 * rows like the others, so whatever was decoded is still shown with them.
 */
#include "elf/text/arm_unwind_text.hpp"

#include <string>

#include "base/text.hpp"

namespace tessel {
namespace {

// Bit n of `mask` stands for register n, listed in ascending order: prefix "r" with mask 0x4010
// (bits 4 and 14) gives "{r4, r14}". A mask of 0 gives "{}".
std::string register_list(const char* prefix, uint32_t mask) {
  std::string text = "{";
  for (uint32_t reg = 0; reg < 32; ++reg) {
    if (!(mask & (1u << reg))) continue;
    // The opening brace is already in the text, so a size above 1 means that a register precedes
    // this one.
    if (text.size() > 1) text += ", ";
    text += prefix + dec(reg);
  }
  return text + "}";
}

// Names a run by its two ends: prefix "D", first 8 and count 3 give "{D8-D10}". `count` must be at
// least 1, since the last register is first + count - 1.
std::string register_range(const char* prefix, uint32_t first, uint32_t count) {
  if (count == 1) return "{" + std::string(prefix) + dec(first) + "}";
  return "{" + std::string(prefix) + dec(first) + "-" + prefix + dec(first + count - 1) + "}";
}

std::string bytes_column(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += "0x";
    append_hex_byte(text, byte);
  }
  return text;
}

// "0x30 <name>: table entry 0x0" in the human form; offset, function and word in hex in the raw one.
std::string entry_heading(const ArmExidxEntry& entry, const ElfFunctionNames& functions, bool human) {
  if (!human) {
    // The columns line up with the title row that append_arm_exidx_text writes ahead of the
    // entries.
    return "  " + hex_padded(entry.offset, 10) + " " + hex_padded(entry.function, 10) + " " + hex_padded(entry.word, 10);
  }
  std::string text = hex(entry.function);
  if (auto name = functions.at(entry.function)) {
    text += " <" + utf8_prefix_escaped(std::span(reinterpret_cast<const uint8_t*>(name->data()), name->size())) + ">";
  }
  text += ": ";
  switch (entry.kind) {
    case ArmExidxEntry::Kind::cant_unwind: return text + "cannot unwind";
    case ArmExidxEntry::Kind::inline_compact: return text + "inline, compact model " + dec(entry.personality_index);
    case ArmExidxEntry::Kind::table_compact:
      return text + "table entry " + hex(entry.table_address.value_or(0)) + ", compact model " +
             dec(entry.personality_index);
    case ArmExidxEntry::Kind::table_generic: return text + "table entry " + hex(entry.table_address.value_or(0));
  }
  return text;
}

void add_entry(Rows& rows, const ArmExidxEntry& entry, const ElfFunctionNames& functions, bool human) {
  rows.add(entry_heading(entry, functions, human));
  if (entry.personality) rows.add("  personality routine: " + hex(*entry.personality));
  if (entry.lsda) rows.add("  LSDA:                " + hex(*entry.lsda));
  for (const ArmUnwindOp& op : arm_unwind_ops(entry.instructions)) {
    std::string row = "  " + bytes_column(op.bytes);
    // A width of 10 holds two bytes, as "0xb1 0x0f" takes 9 characters, so the words of one-byte
    // and two-byte instructions start in the same column.
    if (human) row = "  " + pad_right(bytes_column(op.bytes), 10) + " " + arm_unwind_op_text(op);
    rows.add(row);
  }
  if (entry.error) rows.add("  error: " + *entry.error);
}

}  // namespace

// The kind decides which fields of `op` count: `value` for changes of vsp, `mask` for register
// sets that may have gaps, `first` and `count` for unbroken runs.
std::string arm_unwind_op_text(const ArmUnwindOp& op) {
  using K = ArmUnwindOp::Kind;
  switch (op.kind) {
    case K::vsp_add: return "vsp = vsp + " + dec(op.value);
    case K::vsp_sub: return "vsp = vsp - " + dec(op.value);
    case K::refuse: return "refuse to unwind";
    case K::pop_core: return "pop " + register_list("r", op.mask);
    case K::vsp_from_reg: return "vsp = r" + dec(op.first);
    case K::finish: return "finish";
    case K::pop_vfp: return "pop " + register_range("D", op.first, op.count);
    case K::pop_wmmx: return "pop " + register_range("wR", op.first, op.count);
    case K::pop_wcgr: return "pop " + register_list("wCGR", op.mask);
    case K::spare: return "spare";
    case K::truncated: return "cut short";
  }
  return {};
}

void append_arm_exidx_text(Sink& sink, const ArmExidxTable& table, const ElfFunctionNames& functions, bool human) {
  Rows rows(sink, "\n");
  if (!human) rows.add("  offset     function   word");
  for (const ArmExidxEntry& entry : table.entries) add_entry(rows, entry, functions, human);
  if (table.error) rows.add("error: " + *table.error);
  // A table that failed before its first entry shows its error alone, as "no entries" would
  // suggest that it was read and found empty.
  if (table.entries.empty() && !table.error) rows.add("no entries");
}

}  // namespace tessel
