/*
 * Turns ULEB128 deltas into offsets with a running sum, ending without an error at a number that
 * cannot be read.
 */
#include "macho/read/function_starts.hpp"

#include <unordered_set>

namespace tessel {

std::vector<uint64_t> decode_function_starts(Bytes data) {
  std::vector<uint64_t> starts;
  std::unordered_set<uint64_t> seen;
  uint64_t sum = 0;
  Cursor cursor(ByteReader(data, false), 0);
  while (cursor.offset() < data.size()) {
    uint64_t number = cursor.uleb128();
    if (!cursor.ok()) break;
    sum += number;
    // Deltas 16, 4, 0 give 16 and 20: the zero repeats a sum already seen.
    if (seen.insert(sum).second) starts.push_back(sum);
  }
  return starts;
}

}  // namespace tessel
