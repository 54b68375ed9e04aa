#include "input/private_input.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/file_io.hpp"
#include "input/scratch_file.hpp"

namespace tessel {
namespace {

// Why a file of type `mode` is not read: a FIFO would wait for a writer, and a device or
// a socket may never come to an end.
Result<> check_type(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return system_error(EISDIR);
  return failure("Not a regular file");
}

Result<struct stat> status_of(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return system_error();
  return info;
}

bool same_version(const struct stat& before, const struct stat& after) {
  auto same_time = [](timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return before.st_size == after.st_size && same_time(before.st_mtim, after.st_mtim) &&
         same_time(before.st_ctim, after.st_ctim);
}

// Opens `path` for reading when it is a regular file. The type is checked before opening,
// since opening a FIFO waits for a writer, and again on the open file, in case the path
// was replaced in between; O_NONBLOCK keeps that open from waiting.
Result<UniqueFd> open_regular_file(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return system_error();
  Result<> type = check_type(info.st_mode);
  if (!type.ok()) return type.error();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return system_error();
  return fd;
}

}  // namespace

Result<PrivateInput> copy_input(const std::string& path, const std::string& scratch) {
  Result<UniqueFd> original = open_regular_file(path);
  if (!original.ok()) return original.error();
  const int original_fd = original->get();
  Result<struct stat> before = status_of(original_fd);
  if (!before.ok()) return before.error();
  Result<> type = check_type(before->st_mode);
  if (!type.ok()) return type.error();
  // A file-size limit below the input's size is an error, not the end of the process.
  FileSizeLimitScope file_size_limit;
  Result<UniqueFd> copy = unlinked_scratch_file(scratch);
  if (!copy.ok()) return copy.error();
  const int copy_fd = copy->get();
  Result<> copied = append_file(copy_fd, original_fd);
  if (!copied.ok()) return copied.error();
  // A writer that truncated, grew or rewrote the file meanwhile shows in its size and
  // times; the copy must hold exactly the bytes of one version.
  Result<struct stat> after = status_of(original_fd);
  Result<struct stat> copy_status = status_of(copy_fd);
  if (!after.ok()) return after.error();
  if (!copy_status.ok()) return copy_status.error();
  if (!same_version(*before, *after) || copy_status->st_size != before->st_size) {
    return failure(INPUT_CHANGED_TEXT);
  }
  Result<std::unique_ptr<InputFile>> mapped = InputFile::map(copy_fd);
  if (!mapped.ok()) return mapped.error();
  return PrivateInput{std::move(mapped).value(), before->st_mtim};
}

}  // namespace tessel
