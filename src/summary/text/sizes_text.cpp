/*
 * Prints the file and memory size and then one table per level. append_sizes writes the two totals
 * and passes on to append_size_levels, which can also be called alone to add later levels.
 * append_level builds a table, taking its row order from shown_order and the parent's name from
 * the level above.
 */
#include "summary/text/sizes_text.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "base/text.hpp"
#include "summary/text/columns.hpp"

namespace tessel {
namespace {

// The arithmetic needs a lowercase ASCII first letter: "section" becomes "Section".
std::string title_of(std::string_view kind) {
  std::string title(kind);
  if (!title.empty()) title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return title;
}

std::string row_name(const SizeRow& row) { return row.unattributed ? row.name : column_name(row.name); }


void append_level(Sink& sink, const FileSizes& sizes, size_t depth) {
  const SizeLevel& level = sizes.levels[depth];
  const std::string title = title_of(level.kind);
  const std::string parent_title = depth == 0 ? "" : title_of(sizes.levels[depth - 1].kind);
  std::vector<Column> columns = {{title}};
  if (depth > 0) columns.push_back({parent_title});
  columns.push_back({"FileSize", Align::Right});
  columns.push_back({"MemSize", Align::Right});
  std::vector<Row> rows;
  uint64_t file = 0;
  uint64_t memory = 0;
  for (size_t index : shown_order(level, depth)) {
    const SizeRow& row = level.rows[index];
    Row fields = {row_name(row)};
    // Only levels below the first have a parent column; parent is a row index in the level
    // directly above.
    if (depth > 0) fields.push_back(column_name(size_row_label(sizes, depth - 1, row.parent)));
    fields.push_back(dec(row.file_size));
    fields.push_back(dec(row.memory_size));
    rows.push_back(std::move(fields));
    file += row.file_size;
    memory += row.memory_size;
  }
  Row total = {"total"};
  if (depth > 0) total.push_back("");
  total.push_back(dec(file));
  total.push_back(dec(memory));
  rows.push_back(std::move(total));
  append_columns(sink, columns, rows);
}

}  // namespace

std::vector<size_t> shown_order(const SizeLevel& level, size_t depth) {
  std::vector<size_t> order(level.rows.size());
  std::iota(order.begin(), order.end(), 0);
  // Tuples compare from left to right. Subtracting from UINT64_MAX turns largest first into
  // ascending order: a size of 300 gets a smaller rank than 10. The index at the end makes each
  // key unique, so the result is fixed although std::sort is not stable.
  auto key = [&](size_t i) {
    const SizeRow& row = level.rows[i];
    const uint64_t largest = std::max(row.file_size, row.memory_size);
    const uint64_t rank = depth < 2 ? i : UINT64_MAX - largest;
    return std::make_tuple(row.unattributed, row.unattributed ? row.parent : 0, rank, row.name, i);
  };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  return order;
}

void append_sizes(Sink& sink, const FileSizes& sizes) {
  sink.out().append("file size    " + dec(sizes.file_size) + "\nmemory size  " + dec(sizes.memory_size) + "\n");
  append_size_levels(sink, sizes, 0);
}

// Nothing is written when first is at or past the number of levels.
void append_size_levels(Sink& sink, const FileSizes& sizes, size_t first) {
  for (size_t depth = first; depth < sizes.levels.size(); ++depth) {
    sink.out().push_back('\n');
    append_level(sink, sizes, depth);
  }
}

}  // namespace tessel
