/*
 * Steps through a part one unit at a time, a unit being a piece's header or one decoded line. A
 * caller asks meets_later_part() before each append_unit(), so that a line the later part also
 * writes isn't written twice. Both advance the same decoder_, so its current line holds only until
 * the next step.
 */
#include "disasm/part_cursor.hpp"

#include <algorithm>

#include "disasm/line_text.hpp"

namespace tessel {

PartCursor::PartCursor(const ListingPlan& plan, size_t k)
    : plan_(plan),
      starts_(plan.pieces.starts),
      decoder_(plan.engine, plan.start, plan.bytes, !plan.symbols->ranges.empty()),
      address_(plan.cuts[k]),
      target_(k + 1) {
  // A cut at a piece start begins with the first piece there; else it is inside one.
  piece_ = static_cast<size_t>(std::lower_bound(starts_.begin(), starts_.end(), address_) - starts_.begin());
  at_header_ = piece_ < starts_.size() && starts_[piece_] == address_;
  // lower_bound found the piece after the cut: with starts 0x1000 and 0x1040, a cut at 0x1010
  // gives 1, stepped back to 0.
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
    // other_ persists between calls, so following resumes where it stopped. With address_ 0x2003
    // and other_ going 0x2000, 0x2002, 0x2005, the answer is false until address_ reaches 0x2005
    // too.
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
  // This also runs after a header: a piece sharing its start with the next is empty and must be
  // left without decoding.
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
  if (found != names.end()) append_name_lines(out, plan_.engine.style, address_, found->second);
}

}  // namespace tessel
