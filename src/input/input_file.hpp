// An input file mapped read-only for the whole of a mount.
#pragma once

#include <memory>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

// Drops the resident pages of `part`, a range of a read-only file mapping; they are read
// again if needed.
void release_pages(Bytes part);

class InputFile {
 public:
  // The whole of an open regular file, mapped; the caller still owns and closes `fd`.
  // Only a file nobody else can change is mapped: a mapped file that shrinks faults
  // every read past its new end.
  static Result<std::unique_ptr<InputFile>> map(int fd);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  Bytes bytes() const { return {data_, size_}; }
  // Drops the resident pages of `part` (a range of this file); they are read again if needed.
  void release(Bytes part) const { release_pages(part); }

 private:
  InputFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  size_t size_;
};

}  // namespace tessel
