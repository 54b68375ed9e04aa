// The function starts of LC_FUNCTION_STARTS: ULEB128 deltas, each from the start
// before it, the first from the start of __TEXT.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_reader.hpp"

namespace tessel {

// The running sums of the ULEB128 numbers in `data`, without repeats, in decoding order.
std::vector<uint64_t> decode_function_starts(Bytes data);

}  // namespace tessel
