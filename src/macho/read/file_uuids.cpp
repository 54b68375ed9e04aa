/*
 * Collects the UUIDs of a thin or universal Mach-O file through a callback that reads byte ranges,
 * so only headers and tables are fetched. The first eight bytes decide the path: a fat magic leads
 * through the architecture table to each slice, anything else is tried as one thin file at offset
 * 0. Results gather in file order in one shared vector, and a failed read keeps those already
 * found.
 */
#include "macho/read/file_uuids.hpp"

#include <algorithm>

#include "base/byte_reader.hpp"
#include "macho/read/constants.hpp"

namespace tessel {
namespace {

constexpr uint64_t FAT_HEADER_SIZE = 8;
constexpr uint64_t FAT_ARCH_SIZE = 20;
constexpr uint64_t FAT_ARCH_64_SIZE = 32;
constexpr uint64_t UUID_COMMAND_SIZE = 24;
constexpr uint64_t LOAD_COMMAND_HEAD_SIZE = 8;

// The UUIDs among the load commands of the thin file at `base`.
void slice_uuids(const FileRangeReader& read, uint64_t base, std::vector<MachoUuid>& uuids) {
  // The 32-bit header is enough for both widths, as ncmds and sizeofcmds sit at offsets 16 and 20
  // in either.
  const std::optional<std::vector<uint8_t>> header = read(base, MACH_HEADER_SIZE_32);
  if (!header) return;
  const uint32_t magic = ByteReader(*header, false).u32(0).value_or(0);
  const bool is64 = magic == MH_MAGIC_64 || magic == MH_CIGAM_64;
  if (!is64 && magic != MH_MAGIC && magic != MH_CIGAM) return;
  // The magic was read little-endian, so a swapped one means the fields are big-endian.
  const ByteReader fields(*header, magic == MH_CIGAM || magic == MH_CIGAM_64);
  const uint32_t ncmds = fields.u32(16).value_or(0);
  const uint32_t sizeofcmds = fields.u32(20).value_or(0);
  const std::optional<std::vector<uint8_t>> table =
      read(base + (is64 ? MACH_HEADER_SIZE_64 : MACH_HEADER_SIZE_32), sizeofcmds);
  if (!table) return;
  const ByteReader commands(*table, fields.big_endian());
  uint64_t offset = 0;
  for (uint32_t i = 0; i < ncmds && commands.contains(offset, LOAD_COMMAND_HEAD_SIZE); ++i) {
    const uint32_t cmd = *commands.u32(offset);
    const uint32_t cmdsize = *commands.u32(offset + 4);
    // A cmdsize of 0 would leave the offset in place and add the same UUID up to ncmds times.
    if (cmdsize < LOAD_COMMAND_HEAD_SIZE) return;
    if (cmd == LC_UUID && cmdsize >= UUID_COMMAND_SIZE) {
      if (std::optional<Bytes> bytes = commands.bytes(offset + LOAD_COMMAND_HEAD_SIZE, 16)) {
        MachoUuid uuid{};
        std::copy(bytes->begin(), bytes->end(), uuid.begin());
        uuids.push_back(uuid);
      }
    }
    offset += cmdsize;
  }
}

}  // namespace

std::vector<MachoUuid> macho_file_uuids(const FileRangeReader& read) {
  std::vector<MachoUuid> uuids;
  const std::optional<std::vector<uint8_t>> head = read(0, FAT_HEADER_SIZE);
  if (!head) return uuids;
  const ByteReader fat(*head, true);
  const uint32_t magic = *fat.u32(0);
  if (magic != FAT_MAGIC && magic != FAT_MAGIC_64) {
    slice_uuids(read, 0, uuids);
    return uuids;
  }
  const uint64_t record_size = magic == FAT_MAGIC_64 ? FAT_ARCH_64_SIZE : FAT_ARCH_SIZE;
  const uint32_t count = *fat.u32(4);
  // The table is read whole only when the file holds it whole.
  const std::optional<std::vector<uint8_t>> table = read(FAT_HEADER_SIZE, uint64_t{count} * record_size);
  if (!table) return uuids;
  const ByteReader records(*table, true);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t record = i * record_size;
    // Both layouts keep the slice offset 8 bytes in, after the two CPU fields; for 20-byte
    // records, record 2 has it at 48.
    const uint64_t offset = magic == FAT_MAGIC_64 ? *records.u64(record + 8) : *records.u32(record + 8);
    slice_uuids(read, offset, uuids);
  }
  return uuids;
}

}  // namespace tessel
