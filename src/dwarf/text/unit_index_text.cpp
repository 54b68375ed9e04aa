/*
 * Writes the index of a DWARF package file as a table: the header's counts, a line of column
 * titles, then a line per row. The section numbers in the index choose the titles, read according
 * to its version. Header and titles are each left out when the index lacks them, while rows and
 * errors are still written.
 */
#include <array>

#include "base/text.hpp"
#include "dwarf/text/unit_text.hpp"

namespace tessel {
namespace {

// A column is as wide as a contribution: "[0x00000000, 0x00000000)".
constexpr size_t COLUMN_WIDTH = 24;

// DW_SECT_* by number; version 2 (GNU's DWARF 4 packages) numbers them otherwise from 5 on.
constexpr std::array<std::string_view, 9> SECTIONS_V5 = {
    "", "DW_SECT_INFO", "", "DW_SECT_ABBREV", "DW_SECT_LINE", "DW_SECT_LOCLISTS", "DW_SECT_STR_OFFSETS",
    "DW_SECT_MACRO", "DW_SECT_RNGLISTS",
};
constexpr std::array<std::string_view, 9> SECTIONS_V2 = {
    "", "DW_SECT_INFO", "DW_SECT_TYPES", "DW_SECT_ABBREV", "DW_SECT_LINE", "DW_SECT_LOC", "DW_SECT_STR_OFFSETS",
    "DW_SECT_MACINFO", "DW_SECT_MACRO",
};

std::string section_column_name(uint16_t version, uint32_t section) {
  const auto& names = version == 2 ? SECTIONS_V2 : SECTIONS_V5;
  // Gaps in the numbering are empty names. They and numbers past the table show as a number, so
  // section 2 in version 5 becomes "DW_SECT_2".
  if (section < names.size() && !names[section].empty()) return std::string(names[section]);
  return "DW_SECT_" + dec(section);
}

std::string contribution_text(const DwarfUnitContribution& contribution) {
  // Added in 64 bits, so offset 0xfffffff0 with size 0x20 ends at 0x100000010 instead of wrapping
  // to 0x10.
  const uint64_t end = uint64_t{contribution.offset} + contribution.size;
  return "[" + hex_padded(contribution.offset, 10) + ", " + hex_padded(end, 10) + ")";
}

void append_columns_line(std::string& out, const DwarfUnitIndex& index) {
  // The titles follow the row layout: two right-aligned fields of 5, then a signature of 18
  // characters. The last title is not padded, so the line has no trailing spaces.
  out.append(" Slot   Row ").append(index.sections.empty() ? "Signature" : pad_right("Signature", 18));
  for (size_t i = 0; i < index.sections.size(); ++i) {
    const std::string name = section_column_name(index.version, index.sections[i]);
    out.append(" ").append(i + 1 < index.sections.size() ? pad_right(name, COLUMN_WIDTH) : name);
  }
  out.push_back('\n');
}

}  // namespace

void append_unit_index(Sink& sink, const DwarfRead<DwarfUnitIndex>& index) {
  const DwarfUnitIndex& header = index.value;
  if (header.has_header) {
    std::string& out = sink.out();
    out.append("Index version ").append(dec(header.version)).append(", columns ").append(dec(header.columns));
    out.append(", units ").append(dec(header.units)).append(", slots ").append(dec(header.slots)).append("\n");
  }
  if (header.has_tables) append_columns_line(sink.out(), header);
  for (const DwarfUnitIndexRow& row : header.rows) {
    std::string& out = sink.out();
    out.append(pad_left(dec(row.slot), 5)).append(" ").append(pad_left(dec(row.row), 5));
    out.append(" ").append(hex_padded(row.signature, 18));
    for (const DwarfUnitContribution& contribution : row.contributions) {
      out.append(" ").append(contribution_text(contribution));
    }
    out.push_back('\n');
    sink.checkpoint();
  }
  append_error_rows(sink, index.errors);
}

}  // namespace tessel
