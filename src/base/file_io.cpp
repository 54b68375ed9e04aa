/*
 * Manages file descriptors and moves whole contents through them. The transfer loops repeat calls
 * interrupted by a signal, carry on after short transfers and return the first other failure as an
 * Error.
 */
#include "base/file_io.hpp"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace tessel {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, moving an object to itself would close the descriptor and then keep its
  // number.
  if (this != &other) {
    if (valid()) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (valid()) ::close(fd_);
}

// While SIGXFSZ is ignored, a write past the file size limit fails with EFBIG instead of killing
// the process. The setting is process-wide, so nested scopes must end in reverse order.
FileSizeLimitScope::FileSizeLimitScope() {
  struct sigaction ignoring{};
  ignoring.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignoring, &previous_);
}

FileSizeLimitScope::~FileSizeLimitScope() { ::sigaction(SIGXFSZ, &previous_, nullptr); }

Result<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_error();
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

namespace {

// pread takes an explicit offset, so the file position of `from` stays put.
Result<> copy_through_buffer(int to, int from, off_t offset) {
  std::vector<char> chunk(1 << 20);
  for (;;) {
    ssize_t got = ::pread(from, chunk.data(), chunk.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_error();
    if (got == 0) return {};
    Result<> written = write_all(to, std::string_view(chunk.data(), static_cast<size_t>(got)));
    if (!written.ok()) return written;
    offset += got;
  }
}

}  // namespace

Result<> append_file(int to, int from, uint64_t start) {
  off_t offset = static_cast<off_t>(start);
  for (;;) {
    // The call advances `offset` itself, so a retry or the buffered fallback resumes where copying
    // stopped; output goes to the current position of `to`.
    ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, size_t{1} << 30, 0);
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // File systems and kernels that cannot copy between these files in the kernel.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      return copy_through_buffer(to, from, offset);
    }
    return system_error();
  }
}

Result<std::string> read_all(int fd) {
  std::string contents;
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_error();
    if (got == 0) return contents;
    contents.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace tessel
