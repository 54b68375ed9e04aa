// Small descriptor helpers shared by everything that writes files.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tessel {

// Owns one file descriptor and closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// For its lifetime SIGXFSZ is ignored, so that exceeding a file-size limit fails a write
// with EFBIG ("File too large") instead of killing the process.
class FileSizeLimitScope {
 public:
  FileSizeLimitScope();
  ~FileSizeLimitScope();
  FileSizeLimitScope(const FileSizeLimitScope&) = delete;
  FileSizeLimitScope& operator=(const FileSizeLimitScope&) = delete;

 private:
  struct sigaction previous_{};
};

// Writes all of `bytes` at the current position of `fd`, retrying short and
// interrupted writes.
Result<> write_all(int fd, std::string_view bytes);

// Appends `from` from byte `offset` on at the current position of `to`, in the kernel
// where it can.
Result<> append_file(int to, int from, uint64_t offset = 0);

// Everything left to read from `fd` up to its end.
Result<std::string> read_all(int fd);

}  // namespace tessel
