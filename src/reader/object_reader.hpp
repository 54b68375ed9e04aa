// The object-file reader: detects a file's kind from its leading bytes and parses
// the kinds this tool mounts.
#pragma once

#include <string>
#include <variant>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "reader/elf_view.hpp"
#include "reader/macho_view.hpp"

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
// Refuses the kinds this tool does not mount.
Result<> check_supported(FileKind kind);

// A file of a format that is recognised but not mounted; `name` is the format's name.
struct OtherFormat {
  std::string name;
};
// A universal file: its architecture table and slices are read by its own handler.
struct FatFile {
  Bytes data;
};
using ParsedObject = std::variant<ElfView, MachoView, FatFile, OtherFormat>;

// Parses `data`, of the kind detected before, as one object file (universal files with
// 64-bit records are not parsed).
Result<ParsedObject> parse_object(Bytes data, FileKind kind);
// The same, detecting the kind first.
Result<ParsedObject> parse_object(Bytes data);

}  // namespace tessel
