// The walk through one part of a listing cut into parts: name lines and code lines in
// listing order, from the part's cut until its lines meet those of a later part.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disasm/disasm.hpp"
#include "disasm/line_decoder.hpp"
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

class PartCursor {
 public:
  // Starts at part k's cut, at the name lines of the piece there or inside a piece.
  PartCursor(const ListingPlan& plan, size_t k);

  uint64_t address() const { return address_; }
  // The later part whose lines the cursor looks out for.
  size_t target() const { return target_; }
  bool at_end() const { return piece_ == starts_.size(); }
  Result<> outcome() const { return decoder_.outcome(); }

  // Whether the next line is where the target part's lines take over; nothing after an
  // engine failure. Cuts whose window lies behind are given up on the way.
  std::optional<bool> meets_later_part();

  // Appends the piece's name lines or the line at the cursor and moves past it; false
  // once the engine failed.
  bool append_unit(std::string& out);

 private:
  uint64_t piece_end() const { return piece_ + 1 < starts_.size() ? starts_[piece_ + 1] : plan_.end; }
  void next_piece();
  void append_header(std::string& out) const;

  const ListingPlan& plan_;
  const std::vector<uint64_t>& starts_;
  LineDecoder decoder_;
  uint64_t address_;
  size_t piece_;
  bool at_header_;
  size_t target_;
  // Where the instructions started at the target cut have got to, once followed.
  std::optional<uint64_t> other_;
};

}  // namespace tessel
