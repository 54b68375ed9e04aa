// The header and architecture records of a universal (fat) Mach-O file. They are
// big-endian whatever the byte order of the slices.
#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_reader.hpp"

namespace tessel {

struct FatHeader {
  uint32_t magic = 0;  // the first four bytes read little-endian
  uint32_t nfat_arch = 0;
};

struct FatArch {
  uint32_t cputype = 0;
  uint32_t cpusubtype = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t align = 0;
};

// Nothing when the file is shorter than the header.
std::optional<FatHeader> read_fat_header(Bytes data);
// Record `index` of the table that follows the header; nothing when it is not inside the file.
std::optional<FatArch> read_fat_arch(Bytes data, uint64_t index);
// The bytes of an architecture's slice; nothing when they are not inside the file.
std::optional<Bytes> fat_slice(Bytes data, const FatArch& arch);

}  // namespace tessel
