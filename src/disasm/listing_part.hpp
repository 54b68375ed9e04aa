// One part of a listing cut into parts: its name lines and code lines in listing order,
// from the part's cut until they meet the lines of a later part.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/sink.hpp"
#include "disasm/disasm.hpp"
#include "disasm/pieces.hpp"

namespace tessel {

// How far past its cut a part's instructions are followed to meet a later part's.
// Instruction streams started a few bytes apart fall into step within a few
// instructions; where they do not (long runs of zeros), the earlier part runs on.
constexpr uint64_t JOIN_WINDOW = 4096;

// A listing of the bytes [start, end) and where its parts start: part k at cuts[k],
// in the middle of a piece when the cut falls there.
struct ListingPlan {
  DisasmEngine engine;
  uint64_t start;
  uint64_t end;
  Bytes bytes;
  std::shared_ptr<const DisasmSymbols> symbols;
  std::shared_ptr<const ListingNotes> notes;
  Pieces pieces;
  std::vector<uint64_t> cuts;
};

// What a produced part leaves for joining the parts.
struct PartTrail {
  struct Meeting {
    size_t part;
    uint64_t address;
  };
  struct LineStart {
    uint64_t address;
    uint64_t offset;
  };
  // The later part whose lines take over, and the address where they do.
  std::optional<Meeting> met;
  // Where the part's lines inside its own window start in its output, ascending; the
  // first one at an address is the one to join at (name lines come before their
  // piece's first instruction). The first part keeps none.
  std::vector<LineStart> window;
};

// Writes part k's lines and notes in `trail` how it joins the others.
Result<> produce_part(const ListingPlan& plan, size_t k, Sink& sink, PartTrail& trail);

}  // namespace tessel
