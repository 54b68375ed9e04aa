// The kind of a file, told by its leading bytes.
#pragma once

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

enum class FileKind {
  Elf32,
  Elf64,
  MachO32,
  MachO64,
  MachOFat32,
  MachOFat64,
  Archive,
  Coff,
  CoffBig,
  CoffImport,
  DyldCache,
  Pe32,
  Pe64,
  Xcoff32,
  Xcoff64,
};

// The kind of `data`.
Result<FileKind> detect_kind(Bytes data);

}  // namespace tessel
