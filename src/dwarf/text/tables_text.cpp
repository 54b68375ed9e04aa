/*
 * Turns decoded DWARF tables into text: abbreviations, range and location lists, string offsets,
 * macros and address ranges. Each public function walks the tables it is given, writes a heading
 * for a table and then its entries through the sink, with checkpoints on the way. The decoding
 * errors come last, after whatever could be read. Codes without a known name appear as numbers, so
 * an unfamiliar producer's output still shows in full.
 */
#include "base/text.hpp"
#include "dwarf/read/names.hpp"
#include "dwarf/text/unit_text.hpp"

namespace tessel {
namespace {

// An empty name means the lookup did not know the code; the number then takes its place.
std::string name_or_hex(std::string_view name, uint64_t value) { return name.empty() ? hex(value) : std::string(name); }

void append_abbreviation(std::string& out, const DwarfAbbreviation& abbreviation) {
  out.append("[").append(dec(abbreviation.code)).append("] ");
  out.append(name_or_hex(dwarf_tag_name(abbreviation.tag), abbreviation.tag));
  out.append(abbreviation.has_children ? " DW_CHILDREN_yes\n" : " DW_CHILDREN_no\n");
  for (const DwarfAbbreviationAttribute& attribute : abbreviation.attributes) {
    const std::string name = name_or_hex(dwarf_attribute_name(attribute.attribute), attribute.attribute);
    out.append("    ").append(pad_right(name, 24));
    out.append(" ").append(name_or_hex(dwarf_form_name(attribute.form), attribute.form));
    if (attribute.implicit_const) {
      const int64_t value = *attribute.implicit_const;
      // The magnitude is taken in unsigned arithmetic, since negating the lowest int64_t would
      // overflow. For -5 the cast gives 2^64 - 5, and 0 minus that wraps to 5, printed as "-5".
      out.append(" ").append(value < 0 ? "-" + dec(0 - static_cast<uint64_t>(value)) : dec(value));
    }
    out.push_back('\n');
  }
}

// How many of an entry's two values its kind uses; DW_RLE_* and DW_LLE_* number their
// kinds alike up to 4, then the location kinds have DW_LLE_default_location first.
int list_entry_values(DwarfListKind kind, uint8_t entry) {
  if (entry == 0) return 0;
  if (entry == 1) return 1;
  if (entry <= 4) return 2;
  // Moves the location kinds above 4 down by one to line up with the range kinds. Location kind 5
  // becomes 4 and has no values; location kind 6 and range kind 5 both end at 5, with one value;
  // location kinds 7 and 8 become 6 and 7, with two.
  const uint8_t shifted = kind == DwarfListKind::Locations ? static_cast<uint8_t>(entry - 1) : entry;
  if (shifted == 4) return 0;  // DW_LLE_default_location
  return shifted == 5 ? 1 : 2;
}

void append_list(std::string& out, const DwarfList& list, DwarfListKind kind) {
  const bool locations = kind == DwarfListKind::Locations;
  out.append("  List at ").append(hex(list.offset)).append(":\n");
  for (const DwarfListEntry& entry : list.entries) {
    out.append("    ").append(name_or_hex(dwarf_list_entry_name(locations, entry.kind), entry.kind));
    const int values = list_entry_values(kind, entry.kind);
    if (values > 0) out.append(" ").append(hex(entry.value0));
    if (values > 1) out.append(" ").append(hex(entry.value1));
    // Kinds with one value set a base address and the kind 0 ends the list, so neither describes a
    // location. The default location has no values but does have an expression, which is why the
    // test is `!= 1` and not `> 1`.
    if (entry.expression && values != 1 && entry.kind != 0) {
      out.append(": ").append(expression_words(*entry.expression));
    }
    out.push_back('\n');
  }
}

}  // namespace

void append_list_tables(Sink& sink, const DwarfRead<std::vector<DwarfListTable>>& tables, DwarfListKind kind) {
  for (const DwarfListTable& table : tables.value) {
    std::string& out = sink.out();
    if (table.has_header) {
      out.append("Table at ").append(hex(table.offset)).append(": length ").append(hex(table.length));
      out.append(table.dwarf64 ? ", DWARF64" : ", DWARF32").append(", version ").append(dec(table.version));
      out.append(", address_size ").append(dec(table.address_size));
      out.append(", offset_entry_count ").append(dec(table.offset_entry_count)).append("\n");
    } else {
      // Without a header there is no offset or length to show, so the heading names the section
      // that the kind of list implies.
      out.append(kind == DwarfListKind::Locations ? "Lists of .debug_loc\n" : "Lists of .debug_ranges\n");
    }
    for (const DwarfList& list : table.lists) {
      append_list(sink.out(), list, kind);
      sink.checkpoint();
    }
  }
  append_error_rows(sink, tables.errors);
}

void append_string_offset_tables(Sink& sink, const DwarfRead<std::vector<DwarfStringOffsetTable>>& tables) {
  for (const DwarfStringOffsetTable& table : tables.value) {
    std::string& out = sink.out();
    out.append("Table at ").append(hex(table.offset)).append(": length ").append(hex(table.length));
    out.append(table.dwarf64 ? ", DWARF64" : ", DWARF32").append(", version ").append(dec(table.version)).append("\n");
    for (size_t i = 0; i < table.offsets.size(); ++i) {
      const DwarfStringOffset& entry = table.offsets[i];
      // The width counts the "0x": 18 characters hold the 16 digits of a 64-bit offset, 10 hold
      // the 8 digits of a 32-bit one.
      sink.out().append(pad_left(dec(i), 6)).append(": ").append(hex_padded(entry.offset, table.dwarf64 ? 18 : 10));
      sink.out().append(" ").append(entry.string ? column_name(*entry.string) : "<no string at this offset>");
      sink.out().push_back('\n');
      sink.checkpoint();
    }
  }
  append_error_rows(sink, tables.errors);
}

namespace {

// Deeper inclusions than this are shown at this depth, so a line stays short.
constexpr size_t MAX_MACRO_DEPTH = 32;

// Gives an empty word for None; the caller asks only when the entry has a reference.
std::string_view reference_word(MacroReference kind) {
  switch (kind) {
    case MacroReference::String: return "strp";
    case MacroReference::StringIndex: return "strx";
    case MacroReference::SupplementaryString: return "sup";
    case MacroReference::Table: return "import";
    case MacroReference::VendorConstant: return "constant";
    case MacroReference::None: break;
  }
  return "";
}

void append_macro_entry(std::string& out, const DwarfMacroEntry& entry, bool macinfo, size_t depth) {
  // Two spaces at depth 0, 8 at depth 3, and 66 from depth 32 on.
  out.append(2 + 2 * std::min(depth, MAX_MACRO_DEPTH), ' ').append(hex_padded(entry.offset, 10)).append(": ");
  const std::string_view name = macro_opcode_name(entry.opcode, macinfo);
  out.append(name.empty() ? "opcode " + hex(entry.opcode) : std::string(name));
  if (entry.has_line) out.append(" line ").append(dec(entry.line));
  if (entry.starts_file) out.append(" file ").append(dec(entry.file));
  if (entry.text) out.append(" ").append(column_name(*entry.text));
  if (entry.reference) {
    out.append(" (").append(reference_word(entry.reference_kind)).append(" ").append(hex(*entry.reference)).append(")");
    // The reference is printed even when its string was not found, and the note tells a failed
    // lookup from an entry that has no text. The next line does the same for references by index.
    if (entry.reference_kind == MacroReference::String && !entry.text) out.append(" <no string at this offset>");
    if (entry.reference_kind == MacroReference::StringIndex && !entry.text) out.append(" <no string at this index>");
  }
  out.push_back('\n');
}

}  // namespace

void append_macro_units(Sink& sink, const DwarfRead<std::vector<DwarfMacroUnit>>& units, bool macinfo) {
  for (const DwarfMacroUnit& unit : units.value) {
    std::string& out = sink.out();
    out.append("Unit at ").append(hex(unit.offset));
    if (unit.version) out.append(": version ").append(dec(*unit.version)).append(unit.dwarf64 ? ", DWARF64" : ", DWARF32");
    if (unit.line_offset) out.append(", line table at ").append(hex(*unit.line_offset));
    out.push_back('\n');
    size_t depth = 0;
    for (const DwarfMacroEntry& entry : unit.entries) {
      // Leaving a file lowers the depth before the entry is written and entering one raises it
      // after, so both entries of a pair have the same indent and what lies between them is one
      // step deeper. The test for 0 keeps an unmatched end from wrapping the unsigned depth around
      // to a huge value.
      if (entry.ends_file && depth > 0) --depth;
      append_macro_entry(sink.out(), entry, macinfo, depth);
      if (entry.starts_file) ++depth;
      sink.checkpoint();
    }
  }
  append_error_rows(sink, units.errors);
}

void append_abbreviation_tables(Sink& sink, const DwarfRead<std::vector<DwarfAbbreviationTable>>& tables) {
  for (const DwarfAbbreviationTable& table : tables.value) {
    sink.out().append("Abbreviation table at ").append(hex(table.offset)).append("\n");
    for (const DwarfAbbreviation& abbreviation : table.abbreviations) {
      append_abbreviation(sink.out(), abbreviation);
      sink.checkpoint();
    }
  }
  append_error_rows(sink, tables.errors);
}

void append_address_range_sets(Sink& sink, const DwarfRead<std::vector<DwarfAddressRangeSet>>& sets) {
  for (const DwarfAddressRangeSet& set : sets.value) {
    std::string& out = sink.out();
    out.append("Set at ").append(hex(set.offset)).append(": length ").append(hex(set.length));
    out.append(set.dwarf64 ? ", DWARF64" : ", DWARF32").append(", version ").append(dec(set.version));
    out.append(", unit ").append(hex(set.unit_offset)).append(", address_size ").append(dec(set.address_size));
    out.append(", segment_size ").append(dec(set.segment_size)).append("\n");
    out.append("    Address            Length             End\n");
    for (const DwarfAddressRange& range : set.ranges) {
      // The length is worked out from the two ends: low 0x1000 and high 0x1040 give 0x40. The end
      // shown is therefore the first address past the range.
      out.append("    ").append(hex_padded(range.low, 18)).append(" ").append(hex_padded(range.high - range.low, 18));
      out.append(" ").append(hex_padded(range.high, 18)).append("\n");
    }
    sink.checkpoint();
  }
  append_error_rows(sink, sets.errors);
}

}  // namespace tessel
