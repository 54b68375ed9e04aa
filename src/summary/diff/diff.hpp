// `tessel diff OLD NEW`: what changed between two builds of a file, or between the
// files at the same relative paths of two directories (archive members and universal
// slices each compared with their namesake).
#pragma once

#include <ostream>
#include <string>

namespace tessel {

inline constexpr int DIFF_SAME = 0;
inline constexpr int DIFF_DIFFERENT = 1;
inline constexpr int DIFF_TROUBLE = 2;

// Writes the report (with `tsv`, one row per change) to `out` and problems to `err`;
// returns DIFF_SAME, DIFF_DIFFERENT or DIFF_TROUBLE as diff(1) does.
int diff_inputs(const std::string& old_path, const std::string& new_path, bool tsv, std::ostream& out,
                std::ostream& err);

}  // namespace tessel
