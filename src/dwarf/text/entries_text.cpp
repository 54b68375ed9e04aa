/*
 * Renders the units, entries and attribute values of the parsed DWARF records as text. An entry
 * goes through append_entry, which writes one line for the entry and one for each attribute,
 * taking the value from attribute_value_text in the human layout and from raw_value otherwise.
 * attribute_value_text picks a formatter by the kind of the value, and location lists and
 * expression values both end in expression_words. The formatters keep no state and need no order
 * of calls; they return strings, while the append functions write to the caller's output.
 */
#include "dwarf/text/unit_text.hpp"

#include "base/text.hpp"
#include "dwarf/read/names.hpp"

namespace tessel {
namespace {

constexpr uint16_t DW_AT_DECL_LINE = 0x3b;
constexpr uint16_t DW_AT_DECL_COLUMN = 0x39;
constexpr uint16_t DW_AT_CALL_COLUMN = 0x57;
constexpr uint16_t DW_AT_CALL_LINE = 0x59;
constexpr uint16_t DW_FORM_STRING = 0x08;

// Text that column_name has changed into something beginning with a quote counts as already quoted
// and is returned as it is, so it does not get a second pair. Text that begins with a quote of its
// own and comes back unchanged is still wrapped.
std::string quoted(std::string_view text) {
  std::string name = column_name(text);
  if (name.size() >= 2 && name.front() == '"' && name != text) return name;
  return "\"" + name + "\"";
}

std::string named_or_hex(std::string_view name, uint64_t value) {
  return name.empty() ? hex(value) : std::string(name);
}

std::string signed_text(int64_t value) {
  // The magnitude is computed in unsigned arithmetic because negating the smallest int64_t would
  // overflow. For that value the cast gives 2^63, 0 minus it wraps to 2^63 again, and the result
  // is -9223372036854775808.
  return value < 0 ? "-" + dec(0 - static_cast<uint64_t>(value)) : dec(static_cast<uint64_t>(value));
}

// Attributes whose unsigned values people read as line or column numbers; unsigned_text writes
// other unnamed numbers in hex.
bool counts_in_decimal(uint16_t attribute) {
  return attribute == DW_AT_DECL_LINE || attribute == DW_AT_DECL_COLUMN || attribute == DW_AT_CALL_LINE ||
         attribute == DW_AT_CALL_COLUMN;
}

std::string operation_text(const DwarfOperation& operation) {
  std::string text = named_or_hex(dwarf_operation_name(operation.opcode), operation.opcode);
  // An operation that failed to decode shows its opcode only; its operands are not printed.
  if (operation.error) return text + " <decoding error>";
  for (size_t i = 0; i < operation.operands.size(); ++i) {
    const uint64_t operand = operation.operands[i];
    // signed_operands runs parallel to operands and must be at least as long. A signed operand
    // held as 0xfffffffffffffff8 is written as -8, an unsigned one with the same bits in hex.
    text += " " + (operation.signed_operands[i] ? signed_text(static_cast<int64_t>(operand)) : hex(operand));
  }
  return text;
}


// The brackets mark a half-open range: high is the first address after it.
std::string range_text(const DwarfAddressRange& range) { return "[" + hex(range.low) + ", " + hex(range.high) + ")"; }

std::string ranges_text(const std::vector<DwarfAddressRange>& ranges) {
  std::vector<std::string> parts;
  for (const DwarfAddressRange& range : ranges) parts.push_back(range_text(range));
  return join(parts, " ");
}

std::string locations_text(const std::vector<DwarfLocation>& locations) {
  std::vector<std::string> parts;
  for (const DwarfLocation& location : locations) {
    // A location without a range is the list's default, which holds where no other entry covers
    // the address.
    parts.push_back((location.range ? range_text(*location.range) : std::string("default")) + ": " +
                    expression_words(location.expression));
  }
  return join(parts, "; ");
}

// The byte count comes first, so an empty block still gives visible text: <0 bytes>, against <2
// bytes> 10 20 for a block of two.
std::string block_text(const std::vector<uint8_t>& block) {
  std::string text = "<" + dec(block.size()) + " bytes>";
  for (uint8_t byte : block) {
    text.push_back(' ');
    append_hex_byte(text, byte);
  }
  return text;
}

std::string unsigned_text(const DwarfAttribute& attribute) {
  const DwarfValue& value = attribute.value;
  std::string_view name = dwarf_attribute_value_name(attribute.attribute, value.number);
  // A named constant replaces the number altogether, and the file and end address below are then
  // left out.
  if (!name.empty()) return std::string(name);
  std::string text = counts_in_decimal(attribute.attribute) ? dec(value.number) : hex(value.number);
  if (!value.file.empty()) text += " " + quoted(value.file);
  // Only the upper bound of the first range is added, since the number itself is already shown:
  // 0x20 with the range [0x1000, 0x1020) becomes 0x20 (end 0x1020).
  if (!value.ranges.empty()) text += " (end " + hex(value.ranges.front().high) + ")";
  return text;
}

// DW_FORM_implicit_const values are signed, also those of named attributes (DW_AT_inline).
std::string signed_value_text(const DwarfAttribute& attribute) {
  const int64_t number = attribute.value.signed_number;
  // Names are looked up by unsigned value, so a negative number skips the lookup; cast, -1 would
  // be searched as 0xffffffffffffffff.
  std::string_view name =
      number >= 0 ? dwarf_attribute_value_name(attribute.attribute, static_cast<uint64_t>(number)) : std::string_view();
  if (!name.empty()) return std::string(name);
  std::string text = signed_text(number);
  if (!attribute.value.file.empty()) text += " " + quoted(attribute.value.file);
  return text;
}

// The offset stays in front of whatever ranges and locations were read through it, so a list that
// gave nothing still shows where it was expected.
std::string offset_text(const DwarfValue& value) {
  std::string text = hex(value.number);
  if (!value.ranges.empty()) text += " " + ranges_text(value.ranges);
  if (!value.locations.empty()) text += " " + locations_text(value.locations);
  return text;
}

// The widths count the 0x prefix: 10 leaves eight digits, enough for any 32-bit offset, and 18
// leaves sixteen. Thus 0x2a is written as 0x0000002a.
std::string entry_offset(uint64_t offset) { return hex_padded(offset, offset > UINT32_MAX ? 18 : 10); }

std::string raw_value(const DwarfAttribute& attribute) {
  const DwarfValue& value = attribute.value;
  // The form is tested, not the kind: only DW_FORM_string holds its characters in the entry
  // itself. A string reached through another form falls through to the stored number.
  if (attribute.form == DW_FORM_STRING) return quoted(value.text);
  if (value.kind == DwarfValue::Kind::Block || value.kind == DwarfValue::Kind::Expression) {
    return block_text(value.block);
  }
  return hex(attribute.stored);
}

}  // namespace

std::string expression_words(const std::vector<DwarfOperation>& expression) {
  std::vector<std::string> parts;
  for (const DwarfOperation& operation : expression) parts.push_back(operation_text(operation));
  return join(parts, ", ");
}

std::string unit_header_text(const DwarfUnitSummary& unit) {
  const std::string_view type = dwarf_unit_type_name(unit.unit_type);
  std::string text;
  text.append("offset:        ").append(hex(unit.offset)).append("\n");
  text.append("size:          ").append(hex(unit.size)).append("\n");
  text.append("format:        ").append(unit.dwarf64 ? "DWARF64" : "DWARF32").append("\n");
  text.append("version:       ").append(dec(unit.version)).append("\n");
  // Unit headers have a type field only from DWARF 5 on, so the line is left out for earlier
  // versions.
  if (unit.version >= 5) text.append("unit_type:     ").append(named_or_hex(type, unit.unit_type)).append("\n");
  text.append("abbr_offset:   ").append(hex(unit.abbreviations_offset)).append("\n");
  text.append("address_size:  ").append(dec(unit.address_size)).append("\n");
  text.append("tag:           ").append(named_or_hex(dwarf_tag_name(unit.tag), unit.tag)).append("\n");
  text.append("name:          ").append(quoted(unit.name)).append("\n");
  // This tests whether an id is present, not its value, so an id of zero is still printed.
  if (unit.dwo_id) text.append("dwo_id:        0x").append(hex_digits(*unit.dwo_id, 16)).append("\n");
  if (unit.type_signature) text.append("signature:     0x").append(hex_digits(*unit.type_signature, 16)).append("\n");
  if (!unit.type_name.empty()) text.append("type_name:     ").append(quoted(unit.type_name)).append("\n");
  if (!unit.dwo_name.empty()) text.append("dwo_name:      ").append(quoted(unit.dwo_name)).append("\n");
  return text;
}

std::string attribute_value_text(const DwarfAttribute& attribute) {
  const DwarfValue& value = attribute.value;
  std::string text;
  // There is no default case: a kind added to DwarfValue without a case here would give empty
  // text.
  switch (value.kind) {
    case DwarfValue::Kind::Unsigned: text = unsigned_text(attribute); break;
    case DwarfValue::Kind::Signed: text = signed_value_text(attribute); break;
    case DwarfValue::Kind::Address: text = hex(value.number); break;
    case DwarfValue::Kind::String: text = quoted(value.text); break;
    case DwarfValue::Kind::Reference:
      // References use the same padded form that append_entry puts before each entry, so the
      // target can be found by searching the output for it.
      text = entry_offset(value.number);
      if (!value.text.empty()) text += " " + quoted(value.text);
      break;
    case DwarfValue::Kind::Flag: text = value.number ? "true" : "false"; break;
    case DwarfValue::Kind::Block: text = block_text(value.block); break;
    case DwarfValue::Kind::Expression: text = expression_words(value.expression); break;
    case DwarfValue::Kind::SectionOffset: text = offset_text(value); break;
    // An error value has nothing else to show, so it returns before detail_error is added. The
    // other kinds keep the value they have and put the detail error after it.
    case DwarfValue::Kind::Error: return "error: " + value.text;
  }
  if (!value.detail_error.empty()) text += " (error: " + value.detail_error + ")";
  return text;
}

// The human layout shows names and resolved values; the other shows the numeric codes, the
// abbreviation code and the stored values. Both indent by two spaces for each level of depth.
void append_entry(std::string& out, const DwarfEntry& entry, bool human) {
  const std::string indent(2 * entry.depth, ' ');
  out.append(entry_offset(entry.offset)).append(": ").append(indent);
  if (human) {
    out.append(named_or_hex(dwarf_tag_name(entry.tag), entry.tag));
    if (entry.has_children) out.append(" (children)");
  } else {
    out.append("tag ").append(hex(entry.tag)).append(" abbreviation ").append(dec(entry.abbreviation));
    out.append(" children ").append(entry.has_children ? "1" : "0");
  }
  out.push_back('\n');
  // 12 is the ten characters of a short offset plus the colon and space after it, which puts
  // attributes under the tag of their entry.
  const std::string attribute_indent(12 + 2 * entry.depth, ' ');
  for (const DwarfAttribute& attribute : entry.attributes) {
    out.append(attribute_indent);
    if (human) {
      out.append(pad_right(named_or_hex(dwarf_attribute_name(attribute.attribute), attribute.attribute), 24));
      out.append(" ").append(pad_right(named_or_hex(dwarf_form_name(attribute.form), attribute.form), 20));
      out.append(" ").append(attribute_value_text(attribute));
    } else {
      out.append("attribute ").append(hex(attribute.attribute)).append(" form ").append(hex(attribute.form));
      out.append(" value ").append(raw_value(attribute));
    }
    out.push_back('\n');
  }
}

void append_error_rows(Sink& sink, const std::vector<std::string>& errors) {
  for (const std::string& error : errors) {
    sink.out().append("error: ").append(error).push_back('\n');
    // The checkpoint follows the newline, so the sink is holding whole rows when it is called.
    sink.checkpoint();
  }
}

}  // namespace tessel
