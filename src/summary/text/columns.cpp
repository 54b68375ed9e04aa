/*
 * Lays out rows as text columns in two passes: the first finds each column's width from its title
 * and fields, the second pads and writes. All rows therefore have to be in memory before the first
 * line goes out. Widths count bytes, not displayed characters.
 */
#include "summary/text/columns.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tessel {
namespace {

void append_row(std::string& out, const std::vector<Column>& columns, const std::vector<size_t>& widths,
                const std::vector<std::string_view>& fields) {
  for (size_t i = 0; i < columns.size(); ++i) {
    // A row shorter than the columns is filled up with empty fields.
    const std::string_view field = i < fields.size() ? fields[i] : std::string_view{};
    const bool last = i + 1 == columns.size();
    if (i > 0) out.append("  ");
    if (columns[i].align == Align::Right) out.append(pad_left(field, widths[i]));
    else out.append(last ? std::string(field) : pad_right(field, widths[i]));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // Trailing spaces are trimmed before the line feed goes in; the previous row's line feed stops
  // the trimming from reaching back into it.
  out.push_back('\n');
}

}  // namespace

void append_columns(Sink& sink, const std::vector<Column>& columns, const std::vector<Row>& rows) {
  std::vector<size_t> widths;
  for (const Column& column : columns) widths.push_back(column.title.size());
  for (const Row& row : rows) {
    // Fields beyond the last column are neither measured nor written.
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::vector<std::string_view> titles;
  for (const Column& column : columns) titles.push_back(column.title);
  append_row(sink.out(), columns, widths, titles);
  for (const Row& row : rows) {
    append_row(sink.out(), columns, widths, std::vector<std::string_view>(row.begin(), row.end()));
    sink.checkpoint();
  }
}

}  // namespace tessel
