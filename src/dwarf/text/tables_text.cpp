#include "base/text.hpp"
#include "dwarf/read/names.hpp"
#include "dwarf/text/unit_text.hpp"

namespace tessel {
namespace {

std::string name_or_hex(std::string_view name, uint64_t value) { return name.empty() ? hex(value) : std::string(name); }

void append_abbreviation(std::string& out, const DwarfAbbreviation& abbreviation) {
  out.append("[").append(dec(abbreviation.code)).append("] ");
  out.append(name_or_hex(dwarf_tag_name(abbreviation.tag), abbreviation.tag));
  out.append(abbreviation.has_children ? " DW_CHILDREN_yes\n" : " DW_CHILDREN_no\n");
  for (const DwarfAbbreviationAttribute& attribute : abbreviation.attributes) {
    out.append("    ").append(pad_right(name_or_hex(dwarf_attribute_name(attribute.attribute), attribute.attribute), 24));
    out.append(" ").append(name_or_hex(dwarf_form_name(attribute.form), attribute.form));
    if (attribute.implicit_const) {
      const int64_t value = *attribute.implicit_const;
      out.append(" ").append(value < 0 ? "-" + dec(0 - static_cast<uint64_t>(value)) : dec(value));
    }
    out.push_back('\n');
  }
}

}  // namespace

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
      out.append("    ").append(hex_padded(range.low, 18)).append(" ").append(hex_padded(range.high - range.low, 18));
      out.append(" ").append(hex_padded(range.high, 18)).append("\n");
    }
    sink.checkpoint();
  }
  append_error_rows(sink, sets.errors);
}

}  // namespace tessel
