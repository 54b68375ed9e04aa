#include "input/input_file.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessel {

Result<std::unique_ptr<InputFile>> InputFile::map(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return system_error();
  const size_t size = static_cast<size_t>(info.st_size);
  void* data = nullptr;
  if (size > 0) {
    data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return system_error();
  }
  return std::unique_ptr<InputFile>(new InputFile(static_cast<const uint8_t*>(data), size));
}

InputFile::~InputFile() {
  if (size_ > 0) ::munmap(const_cast<uint8_t*>(data_), size_);
}

void release_pages(Bytes part) {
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
