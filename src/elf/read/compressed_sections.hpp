// Compressed sections: SHF_COMPRESSED sections (an Elf32_Chdr or Elf64_Chdr before a
// zlib or zstd stream) and the older GNU `.zdebug_*` sections ("ZLIB", the size as a
// big-endian 64-bit number, then a zlib stream).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "elf/read/view.hpp"

namespace tessel {

struct CompressedSection {
  enum class Form { CompressionHeader, ZdebugHeader };
  Form form = Form::CompressionHeader;
  // ch_type (ELFCOMPRESS_ZLIB for a `.zdebug_` section).
  uint32_t type = 0;
  // The size the section says its bytes have once decompressed.
  uint64_t size = 0;
  // ch_addralign (none in a `.zdebug_` header).
  std::optional<uint64_t> alignment;
  // The compressed stream after the header.
  Bytes stream;
};

// How `section` (named `name`, its bytes `bytes`) is compressed: nothing when it is not,
// an error when its header cannot be read.
std::optional<Result<CompressedSection>> compressed_section(const ElfView& elf, const ElfSectionHeader& section,
                                                           std::string_view name, Bytes bytes);

// How far decompressing came: the bytes made, and the error that stopped it early.
struct Decompressed {
  uint64_t size = 0;
  std::optional<Error> error;
};

// Decompresses the stream, handing the bytes to `take` in pieces of whole 16-byte rows
// (but the last), and stops after the size the header gives, so a stream that would
// make more is cut there with an error. Memory stays one piece whatever the sizes.
Decompressed decompress(const CompressedSection& section, const std::function<void(Bytes)>& take);

// The whole decompressed bytes, for decoders that need them at once; an error when the
// stream does not make the size the header gives, or when that size is more than 2048
// times the stream's (and over a MiB), which no real stream makes.
Result<std::vector<uint8_t>> decompressed_bytes(const CompressedSection& section);

}  // namespace tessel
