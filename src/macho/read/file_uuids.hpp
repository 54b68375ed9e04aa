// The UUIDs (LC_UUID) of a Mach-O file on disk, read a header and its load commands at a
// time rather than the whole file: how a dSYM bundle's DWARF file is matched to the
// binary it belongs to.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tessel {

using MachoUuid = std::array<uint8_t, 16>;

// The `size` bytes at `offset` of the file; nothing when they are not all there.
using FileRangeReader = std::function<std::optional<std::vector<uint8_t>>(uint64_t offset, uint64_t size)>;

// The UUID of a thin file, or those of the slices of a universal file, in file order.
// What cannot be read (a short file, another format) gives no UUID.
std::vector<MachoUuid> macho_file_uuids(const FileRangeReader& read);

}  // namespace tessel
