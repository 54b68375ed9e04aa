#include "disasm/pieces.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tessel {
namespace {

// Adds the starts of the ranges inside the listing as silent pieces, each after the
// pieces of its address, and gives every piece its mode.
void add_ranges(Pieces& pieces, const std::vector<CodeRange>& ranges, DisasmArch arch, uint64_t start,
                uint64_t end) {
  if (ranges.empty()) {
    pieces.silent.assign(pieces.starts.size(), false);
    pieces.modes.assign(pieces.starts.size(), arch);
    return;
  }
  std::vector<std::pair<uint64_t, bool>> boundaries;
  for (uint64_t address : pieces.starts) boundaries.emplace_back(address, false);
  for (const CodeRange& range : ranges) {
    if (range.start <= start || range.start >= end) continue;
    if (std::binary_search(pieces.starts.begin(), pieces.starts.end(), range.start)) continue;
    if (!boundaries.empty() && boundaries.back() == std::make_pair(range.start, true)) continue;
    boundaries.emplace_back(range.start, true);
  }
  std::stable_sort(boundaries.begin(), boundaries.end());
  pieces.starts.clear();
  for (const auto& [address, silent] : boundaries) {
    pieces.starts.push_back(address);
    pieces.silent.push_back(silent);
    pieces.modes.push_back(range_mode_at(ranges, arch, address));
  }
}

}  // namespace

std::optional<DisasmArch> range_mode_at(const std::vector<CodeRange>& ranges, DisasmArch arch, uint64_t address) {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                [](uint64_t wanted, const CodeRange& range) { return wanted < range.start; });
  return after == ranges.begin() ? std::optional<DisasmArch>(arch) : std::prev(after)->arch;
}

// Split addresses are ascending by construction, except in hostile function-start
// lists whose sums wrap around; sorting keeps every piece a forward range.
Pieces listing_pieces(const DisasmSymbols& symbols, DisasmArch arch, uint64_t start, uint64_t end) {
  Pieces pieces;
  for (uint64_t value : symbols.split_addresses) {
    uint64_t address = symbols.base + value;
    if (address >= start && address < end) pieces.starts.push_back(address);
  }
  if (!std::is_sorted(pieces.starts.begin(), pieces.starts.end())) {
    std::stable_sort(pieces.starts.begin(), pieces.starts.end());
  }
  pieces.leading = pieces.starts.empty() || pieces.starts.front() != start;
  if (pieces.leading) pieces.starts.insert(pieces.starts.begin(), start);
  add_ranges(pieces, symbols.ranges, arch, start, end);
  return pieces;
}

}  // namespace tessel
