/*
 * Keeps the levels of a size breakdown consistent: it creates them empty, reads the parents' sizes
 * from the level above and appends rows for what is left over. A level has to be complete, its own
 * unattributed rows included, before the one below is closed.
 */
#include "summary/read/sizes.hpp"

#include <algorithm>

namespace tessel {

FileSizes empty_sizes(uint64_t file_size) {
  FileSizes sizes;
  sizes.file_size = file_size;
  sizes.levels = {{"segment", {}}, {"section", {}}, {"symbol", {}}};
  return sizes;
}

std::vector<ParentSize> parent_sizes(const FileSizes& sizes, size_t level) {
  if (level == 0) return {{sizes.file_size, sizes.memory_size}};
  std::vector<ParentSize> parents;
  for (const SizeRow& row : sizes.levels[level - 1].rows) parents.push_back({row.file_size, row.memory_size});
  return parents;
}

std::string size_row_label(const FileSizes& sizes, size_t level, size_t row) {
  const SizeRow& shown = sizes.levels[level].rows[row];
  if (!shown.unattributed || level == 0) return shown.name;
  // Recurses as long as the parent is unattributed too: bytes of __TEXT in no section show up
  // among the symbols as "unattributed:unattributed:__TEXT".
  return "unattributed:" + size_row_label(sizes, level - 1, shown.parent);
}

void add_unattributed_rows(FileSizes& sizes, size_t level) {
  std::vector<ParentSize> left = parent_sizes(sizes, level);
  SizeLevel& rows = sizes.levels[level];
  for (const SizeRow& row : rows.rows) {
    if (row.parent >= left.size()) continue;
    // Capping at what is left keeps the unsigned sizes from wrapping when rows claim more than the
    // parent holds. A parent of 100 with rows of 60 and 30 leaves 10.
    left[row.parent].file_size -= std::min(left[row.parent].file_size, row.file_size);
    left[row.parent].memory_size -= std::min(left[row.parent].memory_size, row.memory_size);
  }
  for (size_t parent = 0; parent < left.size(); ++parent) {
    if (left[parent].file_size == 0 && left[parent].memory_size == 0) continue;
    rows.rows.push_back({"unattributed", parent, left[parent].file_size, left[parent].memory_size, true});
  }
}

}  // namespace tessel
