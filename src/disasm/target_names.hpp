// Names for the addresses that operands point at: one table per file (per section in
// relocatable files, whose sections all start at zero), sorted once, searched by
// binary search for every operand that names an address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel {

struct TargetSymbol {
  uint64_t address;
  // The first address past what the symbol covers: its size, else its section's end.
  uint64_t end;
  // Views into the input, or into static texts ("@plt"), so the table copies no name.
  std::string_view name;
  std::string_view suffix;
};

class TargetNames {
 public:
  // Symbols at one address are preferred in the order they are added.
  void add(const TargetSymbol& symbol);
  // Sorts by address and keeps one symbol per address: the preferred one, covering as
  // far as any symbol there does. Call once, after the last add().
  void finish();

  // The symbol whose address is the nearest at or below `address` when it covers it.
  const TargetSymbol* covering(uint64_t address) const;
  bool empty() const { return symbols_.empty(); }

 private:
  std::vector<TargetSymbol> symbols_;
};

// " <name@plt>", " <name+0x1c>" or " <name-0x4>": a name (demangled when it is a
// mangled one) and an offset from it.
void append_named_offset(std::string& out, std::string_view name, std::string_view suffix, int64_t offset);

// " <name>" or " <name+0x1c>": the name of `address` after its symbol.
void append_target_name(std::string& out, const TargetSymbol& symbol, uint64_t address);

}  // namespace tessel
