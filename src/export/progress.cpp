/*
 * Redraws one terminal line on standard error from running byte counts; speed and time left are
 * averages since construction.
 */
#include "export/progress.hpp"

#include <cstdio>
#include <unistd.h>

namespace tessel {
namespace {

constexpr double SHOW_AFTER_SECONDS = 1.0;
constexpr double BYTES_PER_MB = 1e6;

}  // namespace

ProgressLine::ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::clear() {
  // Makes a repeated call, such as the destructor's after an explicit clear, do nothing.
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressLine::update(uint64_t done, uint64_t total) {
  if (!enabled_ || total == 0) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (seconds < SHOW_AFTER_SECONDS) return;
  // With 50 MB of 200 MB done after 2 s: 25 MB/s, 6 s left.
  const double rate = static_cast<double>(done) / seconds;
  const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
  std::fprintf(stderr, "\r\033[K%3.0f%%  %.1f MB/s  %.0f s left", 100.0 * static_cast<double>(done) / total,
               rate / BYTES_PER_MB, left);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace tessel
