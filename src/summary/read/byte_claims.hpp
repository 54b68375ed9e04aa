// Ranges of bytes (file offsets or addresses) handed out once: a later claim on bytes
// already claimed gets only the rest, so shares never count a byte twice.
#pragma once

#include <cstdint>
#include <map>

namespace tessel {

class ByteClaims {
 public:
  // Claims [start, end) and returns how many of its bytes were not claimed before.
  uint64_t claim(uint64_t start, uint64_t end);

 private:
  // Disjoint, non-adjacent ranges: start -> end.
  std::map<uint64_t, uint64_t> taken_;
};

// The end of the range of `size` bytes from `start`, or the last address when it would
// wrap (sizes read from a file can be anything).
inline uint64_t range_end(uint64_t start, uint64_t size) { return size > UINT64_MAX - start ? UINT64_MAX : start + size; }

// The length of [start, end) ∩ [base, limit), or 0.
uint64_t overlap(uint64_t start, uint64_t end, uint64_t base, uint64_t limit);

}  // namespace tessel
