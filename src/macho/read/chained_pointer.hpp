// One pointer of a chain of fixups, its fields as its pointer format lays them out:
// the chains of LC_DYLD_CHAINED_FIXUPS and the threaded binds of dyld info share it.
#pragma once

#include <cstdint>
#include <optional>

namespace tessel {

struct ChainedPointer {
  bool bind = false;
  bool auth = false;
  uint64_t target = 0;  // rebases: as stored (a vmaddr or an offset from the image base)
  uint8_t high8 = 0;
  uint32_t ordinal = 0;  // binds: the index into the imports
  int64_t addend = 0;
  uint16_t diversity = 0;
  bool address_diversity = false;
  uint8_t key = 0;
  uint8_t cache_level = 0;
  uint32_t next = 0;  // in strides; 0 ends the chain
  // DYLD_CHAINED_PTR_32 rebases whose target is above the segment's max_valid_pointer:
  // not a pointer, but this plain value.
  std::optional<uint32_t> non_pointer_value{};

  bool operator==(const ChainedPointer&) const = default;
};

}  // namespace tessel
