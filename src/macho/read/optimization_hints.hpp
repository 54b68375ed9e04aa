// The linker optimization hints of LC_LINKER_OPTIMIZATION_HINT: ULEB128 records of a
// kind, an address count and the addresses of the instructions the linker may
// rewrite together.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_reader.hpp"

namespace tessel {

struct OptimizationHint {
  uint64_t kind = 0;
  std::vector<uint64_t> addresses;
};

struct OptimizationHints {
  std::vector<OptimizationHint> hints;
  // Set when the data ends inside a record.
  bool truncated = false;
};

// The records of `data` up to its end or to the zero record that pads it.
OptimizationHints decode_optimization_hints(Bytes data);

}  // namespace tessel
