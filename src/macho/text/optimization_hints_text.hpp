// The linker optimization hints of LC_LINKER_OPTIMIZATION_HINT: ULEB128 records of a
// kind, an address count and the addresses of the instructions the linker may
// rewrite together, and the texts that list them.
#pragma once

#include <cstdint>
#include <string>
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

// One line per hint: the kind's name (symbolic) or number, then its addresses in hex.
std::string optimization_hints_text(const OptimizationHints& hints, bool symbolic);

}  // namespace tessel
