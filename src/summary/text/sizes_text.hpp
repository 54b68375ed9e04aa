// The `sizes` text: the file and memory size, then one table per level (segments,
// sections, symbols; compile units and source files after them, whose rows are parts of
// sections), each row with the row of the level above it is part of, each table ending
// with its total.
#pragma once

#include "base/sink.hpp"
#include "summary/read/sizes.hpp"

namespace tessel {

void append_sizes(Sink& sink, const FileSizes& sizes);
// The tables of the levels from `first` on.
void append_size_levels(Sink& sink, const FileSizes& sizes, size_t first);

// The order a level's rows are shown in: the first two levels as the file has them,
// deeper ones largest first; unattributed rows last, in parent order.
std::vector<size_t> shown_order(const SizeLevel& level, size_t depth);

}  // namespace tessel
