/*
 * Turns the counters of a running write into one terminal line that is redrawn in place. Each
 * update is stamped with the time since construction and joins a sliding window of samples; the
 * difference between the newest and the oldest gives the recent rate, from which the text and the
 * time left are made. When standard error is no terminal, updates and direct messages do nothing.
 */
#include "export/progress.hpp"

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace tessel {
namespace {

constexpr double SHOW_AFTER_SECONDS = 1.0;
// Long enough to smooth the steps of parts that finish together, short enough to follow
// a change of pace (listings after hex dumps, a large file after small ones).
constexpr double RATE_WINDOW_SECONDS = 10.0;
constexpr double MIN_RATE_SECONDS = 1.0;
constexpr double BYTES_PER_MB = 1e6;

// Rounds up, so time left is not understated: 99.2 becomes 100, which is no longer below 100 and
// gives (100 + 59) / 60 = 2 minutes.
std::string time_left_text(double seconds) {
  const long rounded = std::lround(std::ceil(seconds));
  if (rounded < 100) return std::to_string(rounded) + " s left";
  return std::to_string((rounded + 59) / 60) + " min left";
}

}  // namespace

std::string progress_text(const WriteProgress& progress, const RecentRate& recent) {
  const double share = progress.work_planned == 0 ? 1.0
                                                   : static_cast<double>(progress.work_done) /
                                                         static_cast<double>(progress.work_planned);
  char percent[16];
  // Rounding down keeps 99.9 at 99%, so 100% appears only when the planned work is done.
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::floor(100.0 * share)));
  std::string text = percent;
  if (progress.files_planned != 0) {
    text += "  " + std::to_string(progress.files_done) + " of " + std::to_string(progress.files_planned) + " files";
  }
  if (recent.seconds < MIN_RATE_SECONDS) return text;
  char rate[48];
  std::snprintf(rate, sizeof rate, "  %.1f MB/s of input", static_cast<double>(recent.input) / recent.seconds / BYTES_PER_MB);
  text += rate;
  // Without recent work the division below would be by zero, and work done beyond the plan would
  // wrap the unsigned subtraction.
  if (recent.work == 0 || progress.work_done >= progress.work_planned) return text;
  const double work_per_second = static_cast<double>(recent.work) / recent.seconds;
  text += "  " + time_left_text(static_cast<double>(progress.work_planned - progress.work_done) / work_per_second);
  return text;
}

std::string removing_old_tree_line(const std::string& output) {
  return "Removing the old tree at '" + output + "'";
}

ProgressLine::ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() { clear(); }

double ProgressLine::seconds_since_start() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// The front sample goes only while the next one is itself at least a window old, so the span stays
// near ten seconds even when updates are sparse. With samples at 0, 4, 9 and 15 seconds, the one
// at 0 goes (15 - 4 = 11) and the one at 4 stays (15 - 9 = 6).
RecentRate ProgressLine::recent_rate(const Sample& now) {
  samples_.push_back(now);
  while (samples_.size() > 2 && now.seconds - samples_[1].seconds >= RATE_WINDOW_SECONDS) samples_.pop_front();
  const Sample& oldest = samples_.front();
  return RecentRate{now.seconds - oldest.seconds, now.work - oldest.work, now.input - oldest.input};
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressLine::show(std::string_view what) {
  if (!enabled_) return;
  std::fprintf(stderr, "\r\033[K%.*s", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::update(const WriteProgress& progress) {
  if (!enabled_ || progress.work_planned == 0) return;
  const double seconds = seconds_since_start();
  // Sampled before the check on the delay, so the first line shown can already draw on earlier
  // samples.
  const RecentRate recent = recent_rate(Sample{seconds, progress.work_done, progress.input_done});
  if (seconds < SHOW_AFTER_SECONDS) return;
  show(progress_text(progress, recent));
}

}  // namespace tessel
