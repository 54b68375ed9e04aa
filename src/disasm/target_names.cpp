/*
 * Symbols gather unsorted in one vector, finish() sorts and merges them, and only then can
 * covering() search it by halves. A symbol found that way goes, with the address looked up, to
 * append_target_name, which turns the pair into a name and distance.
 */
#include "disasm/target_names.hpp"

#include "demangle/demangle.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tessel {

void TargetNames::add(const TargetSymbol& symbol) { symbols_.push_back(symbol); }

void TargetNames::finish() {
  // A stable sort leaves symbols of one address in the order added, so the loop below keeps the
  // first.
  std::stable_sort(symbols_.begin(), symbols_.end(),
                   [](const TargetSymbol& a, const TargetSymbol& b) { return a.address < b.address; });
  std::vector<TargetSymbol> kept;
  for (const TargetSymbol& symbol : symbols_) {
    if (!kept.empty() && kept.back().address == symbol.address) {
      kept.back().end = std::max(kept.back().end, symbol.end);
    } else {
      kept.push_back(symbol);
    }
  }
  kept.shrink_to_fit();
  symbols_ = std::move(kept);
}

const TargetSymbol* TargetNames::covering(uint64_t address) const {
  // With symbols at 0x100 and 0x200, address 0x1ff finds the one at 0x100, which counts only if
  // its end is past 0x1ff.
  auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                [](uint64_t wanted, const TargetSymbol& symbol) { return wanted < symbol.address; });
  if (after == symbols_.begin()) return nullptr;
  const TargetSymbol& symbol = *(after - 1);
  return address < symbol.end ? &symbol : nullptr;
}

void append_named_offset(std::string& out, std::string_view name, std::string_view suffix, int64_t offset) {
  out.append(" <");
  append_demangled_or_same(out, name);
  out.append(suffix);
  if (offset != 0) {
    out.append(offset < 0 ? "-0x" : "+0x");
    // Negating after the cast to unsigned stays defined for INT64_MIN.
    append_hex_digits(out, offset < 0 ? 0 - static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset));
  }
  out.push_back('>');
}

void append_target_name(std::string& out, const TargetSymbol& symbol, uint64_t address) {
  append_named_offset(out, symbol.name, symbol.suffix, static_cast<int64_t>(address - symbol.address));
}

}  // namespace tessel
