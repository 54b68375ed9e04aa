// Where a listing is cut into pieces: at function starts, and where its bytes change
// from one mode to another (ARM to Thumb, code to data).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "disasm/disasm.hpp"

namespace tessel {

// Where a listing's pieces start, ascending: the split addresses inside the listing
// and, when none of them is its first byte, the first byte itself, whose piece (the
// bytes in front of the first function) has no name lines. Range starts that are no
// split address start silent pieces: they print nothing, they only change how the
// bytes are read. Each piece is read in one mode: an arch, or data.
struct Pieces {
  std::vector<uint64_t> starts;
  std::vector<bool> silent;
  std::vector<std::optional<DisasmArch>> modes;
  bool leading = false;
};

// The pieces of the listing of the bytes [start, end), whose code is `arch` outside
// the symbols' ranges.
Pieces listing_pieces(const DisasmSymbols& symbols, DisasmArch arch, uint64_t start, uint64_t end);

}  // namespace tessel
