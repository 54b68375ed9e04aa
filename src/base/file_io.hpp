// Small descriptor helpers shared by everything that writes files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Writes all of `bytes` at the current position of `fd`, retrying short and
// interrupted writes; nothing, or the operating system's description of the failure.
std::optional<std::string> write_all(int fd, std::string_view bytes);

// Appends `from` from byte `offset` on at the current position of `to`, in the kernel
// where it can; nothing, or the operating system's description of the failure.
std::optional<std::string> append_file(int to, int from, uint64_t offset = 0);

// Everything left to read from `fd` up to its end (or its first read error).
std::string read_all(int fd);

}  // namespace tessel
