// The input file, mapped read-only once for the whole mount.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "byte_reader.hpp"

namespace tessel {

class InputFile {
 public:
  // The mapped file, or the operating system's description of why it cannot be read.
  static std::variant<std::unique_ptr<InputFile>, std::string> open(const std::string& path);
  // The same for the whole of an open file; the caller still owns and closes `fd`.
  static std::variant<std::unique_ptr<InputFile>, std::string> map(int fd);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  Bytes bytes() const { return {data_, size_}; }
  // Drops the resident pages of `part` (a range of this file); they are read again if needed.
  void release(Bytes part) const;

 private:
  InputFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  size_t size_;
};

}  // namespace tessel
