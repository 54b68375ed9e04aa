// The progress line of a long mount on a terminal's standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "writer/writer.hpp"

namespace tessel {

// What was done over the last seconds of a write: the rate that the time left is
// reckoned from.
struct RecentRate {
  double seconds = 0;
  uint64_t work = 0;
  uint64_t input = 0;
};

// The words of the progress line: the share of the planned work done, the files done
// when there are files to count, the rate in megabytes of input per second and the time
// left at the recent rate (left out until there is a rate to tell it by).
std::string progress_text(const WriteProgress& progress, const RecentRate& recent);

// Shown while the tree that `-c` replaces at `output` is removed.
std::string removing_old_tree_line(const std::string& output);

// Shows, once a mount has run for about a second and only when standard error is a
// terminal, the progress of the write; erased at the end.
class ProgressLine {
 public:
  ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  void update(const WriteProgress& progress);
  // Shows `what` at once, until the next update or clear.
  void show(std::string_view what);
  // Erases the line, before the mount prints its result.
  void clear();

 private:
  struct Sample {
    double seconds;
    uint64_t work;
    uint64_t input;
  };

  double seconds_since_start() const;
  RecentRate recent_rate(const Sample& now);

  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  // The samples of the last RATE_WINDOW_SECONDS, oldest first.
  std::deque<Sample> samples_;
};

}  // namespace tessel
