#include <gtest/gtest.h>

#include <string>

#include "export/progress.hpp"

namespace tessel {
namespace {

TEST(ProgressText, TellsTheShareFilesRateAndTimeLeftOnlyWhenKnown) {
  const struct {
    WriteProgress progress;
    RecentRate recent;
    std::string expected;
  } cases[] = {
      // Too early for a rate: the share alone.
      {{470, 1000, 47'000'000, 0, 0}, {0.5, 400, 40'000'000}, " 47%"},
      // 100 units of work per second, 530 left.
      {{470, 1000, 47'000'000, 0, 0}, {2.0, 200, 24'600'000}, " 47%  12.3 MB/s of input  6 s left"},
      {{1, 3, 2'000'000, 0, 0}, {10.0, 1, 20'000'000}, " 33%  2.0 MB/s of input  20 s left"},
      {{100, 10000, 5'000'000, 0, 0}, {10.0, 10, 5'000'000}, "  1%  0.5 MB/s of input  165 min left"},
      // Nothing done lately: no time can be told.
      {{500, 1000, 1'000'000, 0, 0}, {10.0, 0, 0}, " 50%  0.0 MB/s of input"},
      {{1000, 1000, 9'000'000, 0, 0}, {5.0, 100, 9'000'000}, "100%  1.8 MB/s of input"},
      {{250, 1000, 250'000'000, 1234, 3300}, {5.0, 125, 62'500'000},
       " 25%  1234 of 3300 files  12.5 MB/s of input  30 s left"},
      {{0, 0, 0, 0, 0}, {0, 0, 0}, "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_text(c.progress, c.recent), c.expected);
  EXPECT_EQ(removing_old_tree_line("x.tessel"), "Removing the old tree at 'x.tessel'");
}

}  // namespace
}  // namespace tessel
