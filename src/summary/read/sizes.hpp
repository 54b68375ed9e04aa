// Where a file's bytes go, as levels of shares: the file is split into segments, each
// segment into sections, each section into symbols (a level with debug information,
// compile units or source files, would hang below sections the same way). Every row is
// a share of one row of the level above, and every level ends with an unattributed row
// per parent for what none of its rows claims, so each level sums to its parent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel {

struct SizeRow {
  // As the file names it (raw bytes); "unattributed" rows have `unattributed` set.
  std::string name;
  // The row of the level above this one is a share of; 0 on the first level, whose
  // parent is the whole file.
  size_t parent = 0;
  uint64_t file_size = 0;
  uint64_t memory_size = 0;
  bool unattributed = false;
};

struct SizeLevel {
  // What the rows are: "segment", "section", "symbol".
  std::string kind;
  std::vector<SizeRow> rows;
};

// The levels every file has, in this order.
inline constexpr size_t SEGMENT_LEVEL = 0;
inline constexpr size_t SECTION_LEVEL = 1;
inline constexpr size_t SYMBOL_LEVEL = 2;

struct FileSizes {
  uint64_t file_size = 0;
  uint64_t memory_size = 0;
  std::vector<SizeLevel> levels;
};

// A file of `file_size` bytes with its three levels, still empty.
FileSizes empty_sizes(uint64_t file_size);

// The file and memory sizes of the rows above `level`'s (the whole file for the first).
struct ParentSize {
  uint64_t file_size = 0;
  uint64_t memory_size = 0;
};
std::vector<ParentSize> parent_sizes(const FileSizes& sizes, size_t level);

// A row's name as it is shown beside others: an unattributed row is named by the row it
// is part of as well ("unattributed:.text"), since every parent has one.
std::string size_row_label(const FileSizes& sizes, size_t level, size_t row);

// Appends to `level` one unattributed row per parent whose rows leave bytes unclaimed.
void add_unattributed_rows(FileSizes& sizes, size_t level);

// Shares handed out under a parent never exceed what the parent holds.
struct ShareBudget {
  uint64_t left = 0;
  uint64_t take(uint64_t wanted) {
    const uint64_t taken = wanted < left ? wanted : left;
    left -= taken;
    return taken;
  }
};

}  // namespace tessel
