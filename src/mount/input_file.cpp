#include "mount/input_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessel {

namespace {

std::string os_reason() { return std::strerror(errno); }

// Why a file of type `mode` is not read: a FIFO would wait for a writer, and a device or
// a socket may never come to an end.
std::optional<std::string> type_refusal(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return std::string(std::strerror(EISDIR));
  return "Not a regular file";
}

}  // namespace

std::variant<std::unique_ptr<InputFile>, std::string> InputFile::open(const std::string& path) {
  // The type is checked before opening, since opening a FIFO waits for a writer, and
  // again on the open file, in case the path was replaced in between; O_NONBLOCK keeps
  // that open from waiting.
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return os_reason();
  if (auto refusal = type_refusal(info.st_mode)) return *refusal;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_reason();
  auto mapped = map(fd);
  ::close(fd);
  return mapped;
}

std::variant<std::unique_ptr<InputFile>, std::string> InputFile::map(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return os_reason();
  if (auto refusal = type_refusal(info.st_mode)) return *refusal;
  const size_t size = static_cast<size_t>(info.st_size);
  void* data = nullptr;
  if (size > 0) {
    data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return os_reason();
  }
  return std::unique_ptr<InputFile>(new InputFile(static_cast<const uint8_t*>(data), size));
}

InputFile::~InputFile() {
  if (size_ > 0) ::munmap(const_cast<uint8_t*>(data_), size_);
}

void InputFile::release(Bytes part) const {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t first = reinterpret_cast<uintptr_t>(part.data());
  uintptr_t last = first + part.size();
  // Producers let go of their input in consecutive stretches, so each stretch takes the
  // page it starts in and leaves the page it ends in to the next one. A page that a
  // neighbour still reads is just read in again: the mapping is of the file, read-only.
  first = first / page * page;
  last = last / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace tessel
