/*
 * Writes the rows that stand in front of an instruction, and only where a source row starts or the
 * inlined functions change within its range. The first row gives the position and the innermost
 * function. Further rows go outwards, each taking its call position from the frame just inside it.
 */
#include "base/text.hpp"
#include "dwarf/text/unit_text.hpp"

namespace tessel {
namespace {

void append_position(std::string& out, const DwarfSourceIndex& index, uint32_t file, uint32_t line,
                     uint32_t column) {
  out.append(file == DwarfSourceRow::NO_FILE ? std::string_view("??") : std::string_view(index.file(file)));
  out.push_back(':');
  out.append(dec(line));
  if (column != 0) out.append(":").append(dec(column));
}

}  // namespace

void append_source_lines(std::string& out, const DwarfSourceIndex& index, uint64_t from, uint64_t to) {
  const DwarfSourceRow* row = index.row_starting_in(from, to);
  if (!row && !index.frames_change_in(from, to)) return;
  // Only the frames changed here, so the position is that of the row already covering `from`.
  if (!row) row = index.row_at(from);
  const std::vector<const DwarfFrame*> frames = index.frames_at(from);
  if (row && row->file == DwarfSourceRow::NO_FILE) row = nullptr;
  if (!row && frames.empty()) return;
  out.append("; ");
  if (row) {
    append_position(out, index, row->file, row->line, row->column);
  } else {
    out.append("??");
  }
  if (!frames.empty()) out.append(" (").append(frames.front()->name.empty() ? "?" : frames.front()->name).append(")");
  out.push_back('\n');
  for (size_t i = 1; i < frames.size(); ++i) {
    const DwarfFrame& inner = *frames[i - 1];
    out.append("; inlined into ").append(frames[i]->name.empty() ? "?" : frames[i]->name).append(" at ");
    // The call site belongs to the inlined function, hence `inner` and not `frames[i]`.
    append_position(out, index, inner.call_file, inner.call_line, inner.call_column);
    out.push_back('\n');
  }
}

}  // namespace tessel
