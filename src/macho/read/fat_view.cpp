/*
 * Reads a universal file in steps: the header, then a record by index in the layout the header's
 * magic picks, then the slice that record points at. Nothing is kept between calls, and a read
 * that fails gives nullopt.
 */
#include "macho/read/fat_view.hpp"

#include "macho/read/constants.hpp"

namespace tessel {

namespace {

constexpr uint64_t FAT_HEADER_SIZE = 8;
constexpr uint64_t FAT_ARCH_SIZE = 20;
constexpr uint64_t FAT_ARCH_64_SIZE = 32;

}  // namespace

// The magic is read little-endian, so the big-endian FAT_MAGIC_64 reads as its reverse.
bool FatHeader::is64() const { return magic == FAT_CIGAM_64; }

std::optional<FatHeader> read_fat_header(Bytes data) {
  std::optional<uint32_t> magic = ByteReader(data, false).u32(0);
  std::optional<uint32_t> nfat_arch = ByteReader(data, true).u32(4);
  if (!magic || !nfat_arch) return std::nullopt;
  return FatHeader{*magic, *nfat_arch};
}

std::optional<FatArch> read_fat_arch(Bytes data, const FatHeader& header, uint64_t index) {
  const bool is64 = header.is64();
  ByteReader big_endian(data, true);
  // Record 2 starts at 8 + 2 * 20 = 48 in a 32-bit table and at 8 + 2 * 32 = 72 in a 64-bit one.
  Cursor cursor(big_endian, FAT_HEADER_SIZE + index * (is64 ? FAT_ARCH_64_SIZE : FAT_ARCH_SIZE));
  FatArch arch;
  arch.cputype = cursor.u32();
  arch.cpusubtype = cursor.u32();
  arch.offset = cursor.word(is64);
  arch.size = cursor.word(is64);
  arch.align = cursor.u32();
  if (is64) arch.reserved = cursor.u32();
  // One check covers all the reads above, so a record cut short by the end of the file is dropped
  // whole.
  if (!cursor.ok()) return std::nullopt;
  return arch;
}

std::optional<Bytes> fat_slice(Bytes data, const FatArch& arch) {
  return ByteReader(data, true).bytes(arch.offset, arch.size);
}

}  // namespace tessel
