#include "disasm/listing_part.hpp"

#include <algorithm>

#include "disasm/line_decoder.hpp"
#include "disasm/line_text.hpp"

namespace tessel {
namespace {

// Walks one part from its cut: name lines and code lines, in listing order.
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

PartCursor::PartCursor(const ListingPlan& plan, size_t k)
    : plan_(plan),
      starts_(plan.pieces.starts),
      decoder_(plan.engine, plan.start, plan.bytes, !plan.symbols->ranges.empty()),
      address_(plan.cuts[k]),
      target_(k + 1) {
  // A cut at a piece start begins with the first piece there; else it is inside one.
  piece_ = static_cast<size_t>(std::lower_bound(starts_.begin(), starts_.end(), address_) - starts_.begin());
  at_header_ = piece_ < starts_.size() && starts_[piece_] == address_;
  if (!at_header_) --piece_;
  if (!at_end()) decoder_.use(plan.pieces.modes[piece_]);
}

std::optional<bool> PartCursor::meets_later_part() {
  const std::vector<uint64_t>& cuts = plan_.cuts;
  for (; target_ < cuts.size(); ++target_, other_.reset()) {
    const uint64_t cut = cuts[target_];
    if (address_ < cut) return false;
    if (address_ >= cut + JOIN_WINDOW) continue;
    // Every instruction stream reaches a piece's header, and the end.
    if (at_header_ || at_end()) return true;
    // The cut lies in this piece: follow the instructions that start there.
    if (!other_) other_ = cut;
    while (*other_ < address_) {
      other_ = decoder_.step(*other_, piece_end());
      if (!other_) return std::nullopt;
    }
    return *other_ == address_;
  }
  return false;
}

bool PartCursor::append_unit(std::string& out) {
  if (at_header_) {
    append_header(out);
    at_header_ = false;
  } else {
    auto next = decoder_.step(address_, piece_end());
    if (!next) return false;
    append_annotated_line(out, decoder_.mode(), decoder_.line(), *plan_.notes);
    address_ = *next;
  }
  if (address_ == piece_end()) next_piece();
  return true;
}

void PartCursor::next_piece() {
  ++piece_;
  at_header_ = !at_end();
  address_ = at_end() ? plan_.end : starts_[piece_];
  if (!at_end()) decoder_.use(plan_.pieces.modes[piece_]);
}

void PartCursor::append_header(std::string& out) const {
  if (plan_.pieces.silent[piece_]) return;
  if (piece_ != 0) out.push_back('\n');
  if (plan_.pieces.leading && piece_ == 0) return;
  const auto& names = plan_.symbols->names_by_address;
  auto found = names.find(address_);
  // The annotated form names code by the demangled names.
  const bool annotated = plan_.notes->targets != nullptr;
  if (found != names.end()) append_name_lines(out, plan_.engine.style, address_, found->second, annotated);
}

// Part k notes where its lines inside its window start.
void note_line_start(const ListingPlan& plan, size_t k, uint64_t address, uint64_t offset, PartTrail& trail) {
  if (k == 0 || address >= plan.cuts[k] + JOIN_WINDOW) return;
  std::vector<PartTrail::LineStart>& window = trail.window;
  if (window.empty() || window.back().address != address) window.push_back(PartTrail::LineStart{address, offset});
}

}  // namespace

// Only part k's own trail is written, so parts may be produced at once.
Result<> produce_part(const ListingPlan& plan, size_t k, Sink& sink, PartTrail& trail) {
  PartCursor cursor(plan, k);
  if (!cursor.outcome().ok()) return cursor.outcome();
  uint64_t released = plan.cuts[k];
  for (;;) {
    auto met = cursor.meets_later_part();
    if (!met) return cursor.outcome();
    if (*met) {
      trail.met = PartTrail::Meeting{cursor.target(), cursor.address()};
      return {};
    }
    note_line_start(plan, k, cursor.address(), sink.written(), trail);
    if (cursor.at_end()) return {};
    if (!cursor.append_unit(sink.out())) return cursor.outcome();
    if (sink.checkpoint()) {
      sink.release(plan.bytes.subspan(released - plan.start, cursor.address() - released));
      released = cursor.address();
    }
  }
}

}  // namespace tessel
