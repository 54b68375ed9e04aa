// The progress line of a long mount on a terminal's standard error.
#pragma once

#include <chrono>
#include <cstdint>

namespace tessel {

// Shows, once a mount has run for about a second and only when standard error is a
// terminal, the share of input bytes done, the speed and the time left; erased at the end.
class ProgressLine {
 public:
  ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  void update(uint64_t done, uint64_t total);
  // Erases the line, before the mount prints its result.
  void clear();

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tessel
