// What an ELF file says of its separate debug file: the `.gnu_debuglink` section and the
// GNU build-ID note.
#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "elf/read/view.hpp"

namespace tessel {

inline constexpr std::string_view DEBUGLINK_SECTION_NAME = ".gnu_debuglink";

struct ElfDebugLink {
  // The debug file's name, without its NUL.
  Bytes name;
  // The CRC-32 of the whole debug file.
  uint32_t crc = 0;
};

// A `.gnu_debuglink` section: a NUL-terminated file name, padding up to a multiple of 4
// bytes, then the CRC-32 in the file's byte order.
Result<ElfDebugLink> parse_debuglink(ByteReader section);

// The description of the first NT_GNU_BUILD_ID note of the owner "GNU" among `notes`.
std::optional<Bytes> build_id_note(ByteReader notes, uint64_t alignment);

// What names a file's separate debug file: its first readable `.gnu_debuglink` and the
// build ID of its first note section that holds one.
struct ElfDebugFileNames {
  std::optional<ElfDebugLink> link;
  std::optional<Bytes> build_id;
};
ElfDebugFileNames debug_file_names(const ElfView& elf);

}  // namespace tessel
