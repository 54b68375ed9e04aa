// Rows of fields written as aligned columns: every column as wide as its widest field,
// two spaces between columns, numbers right-aligned, the last column never padded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/sink.hpp"

namespace tessel {

enum class Align { Left, Right };

struct Column {
  std::string_view title;
  Align align = Align::Left;
};

using Row = std::vector<std::string>;

// Writes the titles as the first row, then `rows`, each ended by a line feed.
void append_columns(Sink& sink, const std::vector<Column>& columns, const std::vector<Row>& rows);

}  // namespace tessel
