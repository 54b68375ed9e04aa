/*
 * Tells the format of a file from its leading bytes. `detect_kind` tries the archive magic, then
 * the longer signatures, and leaves the two-byte XCOFF and COFF values for last, as they are the
 * weakest evidence. Anonymous objects and "MZ" files need a look at later fields, which the two
 * helpers read with bounds-checked, little-endian readers.
 */
#include "planner/file_kind.hpp"

#include "archive/read/archive.hpp"
#include "elf/read/constants.hpp"
#include "macho/read/constants.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tessel {
namespace {

constexpr size_t MAGIC_BYTES = 16;

bool starts_with(Bytes data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

bool is_coff_machine(uint16_t machine) {
  constexpr std::array<uint16_t, 6> machines = {
      0x14c,   // i386
      0x8664,  // x86-64
      0xaa64,  // ARM64
      0x1c4,   // ARM Thumb-2
      0x1c0,   // ARM
      0xa641,  // ARM64EC
  };
  return std::find(machines.begin(), machines.end(), machine) != machines.end();
}

// An anonymous object header (signatures 0 and 0xffff) starts import library
// members (version 0) and big-object COFF files (recognised by their class id).
Result<FileKind> detect_anonymous_object(const ByteReader& file) {
  constexpr std::array<uint8_t, 16> BIG_OBJECT_CLASS_ID = {0xc7, 0xa1, 0xba, 0xd1, 0xee, 0xba,
                                                           0xa9, 0x4b, 0xaf, 0x20, 0xfa, 0xf6,
                                                           0x6a, 0xa4, 0xdc, 0xb8};
  // The version field decides first; the class id ends at byte 28, so a shorter file with a
  // nonzero version ends in the error.
  if (file.u16(4) == 0) return FileKind::CoffImport;
  auto class_id = file.bytes(12, BIG_OBJECT_CLASS_ID.size());
  if (class_id && std::equal(class_id->begin(), class_id->end(), BIG_OBJECT_CLASS_ID.begin())) {
    return FileKind::CoffBig;
  }
  return format_error("Unknown anon object file");
}

Result<FileKind> detect_pe(const ByteReader& file) {
  constexpr uint64_t PE_OFFSET_FIELD = 0x3c;
  constexpr uint64_t OPTIONAL_HEADER_MAGIC_OFFSET = 24;
  auto pe_offset = file.u32(PE_OFFSET_FIELD);
  // The optional header follows the 4-byte signature and the 20-byte COFF header, hence 24: with a
  // PE offset of 0x80 its magic is at 0x98. A magic that cannot be read matches neither value.
  if (pe_offset) {
    auto signature = file.bytes(*pe_offset, 4);
    if (signature && as_text(*signature) == std::string_view("PE\0\0", 4)) {
      auto magic = file.u16(*pe_offset + OPTIONAL_HEADER_MAGIC_OFFSET);
      if (magic == 0x10b) return FileKind::Pe32;
      if (magic == 0x20b) return FileKind::Pe64;
    }
  }
  return format_error("Unknown MS-DOS file");
}

}  // namespace

Result<FileKind> detect_kind(Bytes data) {
  // An archive without members is its 8-byte magic alone.
  if (is_archive(data)) return FileKind::Archive;
  // From here on at least 16 bytes exist, which is why `data[4]` and the dereferenced reads below
  // need no check of their own.
  if (data.size() < MAGIC_BYTES) return format_error("Could not read file magic");
  const ByteReader big(data, true);
  // Read big-endian whatever the file's own order, so the MH_CIGAM cases catch little-endian
  // Mach-O files.
  const uint32_t magic = *big.u32(0);
  // The literal is split because the hex escape would otherwise take in the "E".
  if (starts_with(data, "\x7f" "ELF")) {
    if (data[4] == ELFCLASS32) return FileKind::Elf32;
    if (data[4] == ELFCLASS64) return FileKind::Elf64;
    return format_error("Unknown file magic");
  }
  switch (magic) {
    case MH_MAGIC:
    case MH_CIGAM: return FileKind::MachO32;
    case MH_MAGIC_64:
    case MH_CIGAM_64: return FileKind::MachO64;
    case FAT_MAGIC: return FileKind::MachOFat32;
    case FAT_MAGIC_64: return FileKind::MachOFat64;
    case 0x0000ffff: return detect_anonymous_object(ByteReader(data, false));
  }
  if (starts_with(data, "dyld_v1 ")) return FileKind::DyldCache;
  if (starts_with(data, "MZ")) return detect_pe(ByteReader(data, false));
  const uint16_t leading = *big.u16(0);
  if (leading == 0x01df) return FileKind::Xcoff32;
  if (leading == 0x01f7) return FileKind::Xcoff64;
  // COFF stores its machine little-endian: leading bytes 64 86 read as 0x8664.
  if (is_coff_machine(*ByteReader(data, false).u16(0))) return FileKind::Coff;
  return format_error("Unknown file magic");
}

}  // namespace tessel
