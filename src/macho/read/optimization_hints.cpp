#include "macho/read/optimization_hints.hpp"

#include <utility>

namespace tessel {

OptimizationHints decode_optimization_hints(Bytes data) {
  OptimizationHints decoded;
  Cursor cursor(ByteReader(data, false), 0);
  while (cursor.offset() < data.size()) {
    OptimizationHint hint;
    hint.kind = cursor.uleb128();
    const uint64_t count = cursor.uleb128();
    if (cursor.ok() && hint.kind == 0 && count == 0) break;
    // Every address takes at least one byte, so a hostile count ends with the data.
    for (uint64_t i = 0; i < count && cursor.ok(); ++i) hint.addresses.push_back(cursor.uleb128());
    if (!cursor.ok()) {
      decoded.truncated = true;
      break;
    }
    decoded.hints.push_back(std::move(hint));
  }
  return decoded;
}

}  // namespace tessel
