/*
 * Writes a line table as text: a header in the human layout, a heading for the columns, the rows,
 * and last the errors of the read. append_line_table drives the other functions and passes the
 * layout choice down to append_row. The heading strings and the padding widths in append_row must
 * be changed together, or the columns no longer line up.
 */
#include "base/text.hpp"
#include "dwarf/text/unit_text.hpp"

namespace tessel {
namespace {

constexpr std::pair<DwarfRowFlag, std::string_view> ROW_FLAG_NAMES[] = {
    {ROW_IS_STMT, "is_stmt"},
    {ROW_BASIC_BLOCK, "basic_block"},
    {ROW_PROLOGUE_END, "prologue_end"},
    {ROW_EPILOGUE_BEGIN, "epilogue_begin"},
    {ROW_END_SEQUENCE, "end_sequence"},
};

// Names come out in the order of ROW_FLAG_NAMES, as in is_stmt,end_sequence. A bit without a name
// there is dropped, though the raw layout still shows it in hex; no names at all give a dash, so
// the column is never blank.
std::string flags_text(uint8_t flags) {
  std::vector<std::string> names;
  for (auto [flag, name] : ROW_FLAG_NAMES) {
    if (flags & flag) names.emplace_back(name);
  }
  return names.empty() ? "-" : join(names, ",");
}

void append_table_header(std::string& out, const DwarfLineTable& table) {
  out.append("Line table at ").append(hex(table.offset)).append(": version ").append(dec(table.version));
  out.append(table.dwarf64 ? ", DWARF64" : ", DWARF32");
  out.append(", minimum_instruction_length ").append(dec(table.minimum_instruction_length));
  // The sign is written by hand and dec gets the magnitude, so -5 becomes a minus and dec(5).
  out.append(", line_base ").append(table.line_base < 0 ? "-" + dec(-table.line_base) : dec(table.line_base));
  out.append(", line_range ").append(dec(table.line_range));
  out.append(", opcode_base ").append(dec(table.opcode_base));
  out.append(", default_is_stmt ").append(table.default_is_stmt ? "1" : "0").append("\n");
  out.append("Directories:\n");
  // DWARF 5 counts directories from 0, earlier versions from 1 (0 is the unit's own).
  const uint64_t first = table.version >= 5 ? 0 : 1;
  for (size_t i = 0; i < table.directories.size(); ++i) {
    out.append(pad_left(dec(first + i), 6)).append(" ").append(column_name(table.directories[i])).append("\n");
  }
  out.append("Files:\n");
  for (const DwarfLineFile& file : table.files) {
    // File numbers come from the records, unlike the directory numbers above, which are counted
    // from the position in the list.
    out.append(pad_left(dec(file.index), 6)).append(" dir ").append(pad_left(dec(file.directory), 3));
    out.append(" ").append(column_name(file.name)).append(" ").append(column_name(file.path)).append("\n");
  }
}

void append_row(std::string& out, const DwarfLineRow& row, bool human) {
  out.append(hex_padded(row.address, 18)).append(" ");
  out.append(pad_left(dec(row.line), 6)).append(" ").append(pad_left(dec(row.column), 6)).append(" ");
  out.append(pad_left(dec(row.file), 4)).append(" ");
  if (human) {
    out.append(flags_text(row.flags));
    // The human layout has no column for the discriminator, so it follows the flags only when it
    // is not zero; the ISA is shown only in the raw layout.
    if (row.discriminator != 0) out.append(" discriminator ").append(dec(row.discriminator));
  } else {
    out.append(pad_left(dec(row.isa), 3)).append(" ").append(pad_left(dec(row.discriminator), 13)).append(" ");
    out.append(hex(row.flags));
  }
  out.push_back('\n');
}

}  // namespace

void append_line_table(Sink& sink, const DwarfRead<DwarfLineTable>& read, bool human) {
  const DwarfLineTable& table = read.value;
  // A missing table is reported this way only when nothing went wrong; otherwise the error rows
  // below stand alone.
  if (!table.present && read.errors.empty()) {
    sink.out().append("no line table\n");
    return;
  }
  if (table.present) {
    if (human) append_table_header(sink.out(), table);
    sink.out().append(human ? "Address              Line Column File Flags\n"
                            : "Address              Line Column File ISA Discriminator Flags\n");
    for (const DwarfLineRow& row : table.rows) {
      append_row(sink.out(), row, human);
      sink.checkpoint();
    }
  }
  // Errors come after the rows, so a table that was read in part still shows what it has.
  append_error_rows(sink, read.errors);
}

}  // namespace tessel
