// The header and architecture records of a universal (fat) Mach-O file. They are
// big-endian whatever the byte order of the slices. 64-bit universal files
// (FAT_MAGIC_64) hold fat_arch_64 records, whose offset and size are 64-bit.
#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_reader.hpp"

namespace tessel {

struct FatHeader {
  uint32_t magic = 0;  // the first four bytes read little-endian
  uint32_t nfat_arch = 0;

  bool is64() const;
};

struct FatArch {
  uint32_t cputype = 0;
  uint32_t cpusubtype = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t align = 0;
  uint32_t reserved = 0;  // fat_arch_64 only
};

// Nothing when the file is shorter than the header.
std::optional<FatHeader> read_fat_header(Bytes data);
// Record `index` of the table that follows the header, in the record layout the header's
// magic says; nothing when it is not inside the file.
std::optional<FatArch> read_fat_arch(Bytes data, const FatHeader& header, uint64_t index);
// The bytes of an architecture's slice; nothing when they are not inside the file.
std::optional<Bytes> fat_slice(Bytes data, const FatArch& arch);

}  // namespace tessel
