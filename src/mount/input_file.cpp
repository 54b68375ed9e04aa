#include "mount/input_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessel {

std::variant<std::unique_ptr<InputFile>, std::string> InputFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  auto mapped = map(fd);
  ::close(fd);
  return mapped;
}

std::variant<std::unique_ptr<InputFile>, std::string> InputFile::map(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return std::string(std::strerror(errno));
  const size_t size = static_cast<size_t>(info.st_size);
  void* data = nullptr;
  if (size > 0) {
    data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return std::string(std::strerror(errno));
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
  // Only whole pages inside the part, so no neighbour that another file still reads is touched.
  first = (first + page - 1) / page * page;
  last = last / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace tessel
