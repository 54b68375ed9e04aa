/*
 * Lists data-in-code entries as a text table, with data_in_code_table_text putting a count and
 * column header above the lines that data_in_code_entry_text makes.
 */
#include "macho/text/data_in_code_text.hpp"

#include "base/named_values.hpp"
#include "base/text.hpp"

namespace tessel {

namespace {

constexpr NamedValue DATA_IN_CODE_KINDS[] = {
    {1, "DATA"},
    {2, "JUMP_TABLE8"},
    {3, "JUMP_TABLE16"},
    {4, "JUMP_TABLE32"},
    {5, "ABS_JUMP_TABLE32"},
};

std::string kind_text(uint16_t kind, bool symbolic) {
  if (!symbolic) return dec(kind);
  // An unlisted kind, such as 0, loses its number here; the numeric form keeps it.
  return std::string(find_name(DATA_IN_CODE_KINDS, kind).value_or("Unknown DataInCode kind"));
}

}  // namespace

std::string data_in_code_entry_text(const DataInCodeEntry& entry, bool symbolic) {
  // The offset takes "0x" and eight digits; 6 is the width of the header word length.
  return hex_padded(entry.offset, 10) + " " + pad_left(dec(entry.length), 6) + " " +
         kind_text(entry.kind, symbolic);
}

std::string data_in_code_table_text(const std::vector<DataInCodeEntry>& entries, bool symbolic) {
  std::string text = "Data in code table (" + dec(entries.size()) + " entries)\n";
  text += pad_right("offset", 10) + " length kind";
  for (const DataInCodeEntry& entry : entries) {
    text += '\n';
    text += data_in_code_entry_text(entry, symbolic);
  }
  return text;
}

}  // namespace tessel
