#include "summary/read/byte_claims.hpp"

#include <algorithm>

namespace tessel {

uint64_t ByteClaims::claim(uint64_t start, uint64_t end) {
  if (start >= end) return 0;
  uint64_t fresh = end - start;
  // The first range that could touch [start, end): the one before start, if it reaches it.
  auto it = taken_.upper_bound(start);
  if (it != taken_.begin() && std::prev(it)->second >= start) --it;
  uint64_t merged_start = start;
  uint64_t merged_end = end;
  while (it != taken_.end() && it->first <= end) {
    fresh -= overlap(it->first, it->second, start, end);
    merged_start = std::min(merged_start, it->first);
    merged_end = std::max(merged_end, it->second);
    it = taken_.erase(it);
  }
  taken_.emplace(merged_start, merged_end);
  return fresh;
}

uint64_t overlap(uint64_t start, uint64_t end, uint64_t base, uint64_t limit) {
  const uint64_t from = std::max(start, base);
  const uint64_t to = std::min(end, limit);
  return from < to ? to - from : 0;
}

}  // namespace tessel
