#include "disasm/disasm.hpp"

#include <algorithm>
#include <memory>

#include "disasm/line_decoder.hpp"
#include "disasm/line_text.hpp"
#include "disasm/pieces.hpp"

namespace tessel {
namespace {

// How far past its cut a part's instructions are followed to meet a later part's.
// Instruction streams started a few bytes apart fall into step within a few
// instructions; where they do not (long runs of zeros), the earlier part runs on.
constexpr uint64_t JOIN_WINDOW = 4096;

// A listing cut into parts that are produced at once. Part k starts at cuts[k], in the
// middle of a piece when the cut falls there, and lists on until an address where its
// instructions meet those that start at a later cut, within that cut's window. From
// there on the later part's lines are the listing's, so the parts are joined there:
// each part notes where it met, and where its lines start inside its own window.
class SplitListing {
 public:
  SplitListing(const DisasmEngine& engine, uint64_t start, Bytes bytes, std::shared_ptr<const DisasmSymbols> symbols,
               std::shared_ptr<const ListingNotes> notes, size_t count)
      : engine_(engine),
        start_(start),
        end_(start + bytes.size()),
        bytes_(bytes),
        symbols_(std::move(symbols)),
        notes_(std::move(notes)),
        pieces_(listing_pieces(*symbols_, engine.arch, start, end_)),
        cuts_(cut_addresses(count)),
        joins_(cuts_.size()),
        windows_(cuts_.size()) {}

  size_t part_count() const { return cuts_.size(); }

  Bytes part_source(size_t k) const {
    const uint64_t to = k + 1 < cuts_.size() ? cuts_[k + 1] : end_;
    return bytes_.subspan(cuts_[k] - start_, to - cuts_[k]);
  }

  // Writes part k's lines. Only part k's own notes are written, so parts may run at once.
  Result<> produce(Sink& sink, size_t k) {
    PartCursor cursor(*this, k);
    if (!cursor.outcome().ok()) return cursor.outcome();
    uint64_t released = cuts_[k];
    for (;;) {
      auto met = cursor.meets_later_part();
      if (!met) return cursor.outcome();
      if (*met) {
        joins_[k] = Join{cursor.target(), cursor.address()};
        return {};
      }
      note_line_start(k, cursor.address(), sink.written());
      if (cursor.at_end()) return {};
      if (!cursor.append_unit(sink.out())) return cursor.outcome();
      if (sink.checkpoint()) {
        sink.release(bytes_.subspan(released - start_, cursor.address() - released));
        released = cursor.address();
      }
    }
  }

  // Where part k's lines go on in the listing, following the joins from the first part.
  std::optional<uint64_t> keep_from(size_t k) const {
    if (k == 0) return 0;
    for (size_t part = 0; joins_[part];) {
      const auto [next, address] = *joins_[part];
      if (next == k) return line_start(k, address);
      part = next;
    }
    return std::nullopt;
  }

 private:
  struct Join {
    size_t part;
    uint64_t address;
  };
  struct LineStart {
    uint64_t address;
    uint64_t offset;
  };

  // Walks one part: piece headers and instructions, in listing order, from its cut.
  class PartCursor {
   public:
    PartCursor(const SplitListing& listing, size_t k)
        : listing_(listing),
          starts_(listing.pieces_.starts),
          decoder_(listing.engine_, listing.start_, listing.bytes_, !listing.symbols_->ranges.empty()),
          address_(listing.cuts_[k]),
          target_(k + 1) {
      // A cut at a piece start begins with the first piece there; else it is inside one.
      piece_ = static_cast<size_t>(std::lower_bound(starts_.begin(), starts_.end(), address_) - starts_.begin());
      at_header_ = piece_ < starts_.size() && starts_[piece_] == address_;
      if (!at_header_) --piece_;
      if (!at_end()) decoder_.use(listing.pieces_.modes[piece_]);
    }

    uint64_t address() const { return address_; }
    size_t target() const { return target_; }
    bool at_end() const { return piece_ == starts_.size(); }
    Result<> outcome() const { return decoder_.outcome(); }

    // Whether the next line is where a later part's lines take over; nothing after an
    // engine failure. Cuts whose window lies behind are given up on the way.
    std::optional<bool> meets_later_part() {
      const std::vector<uint64_t>& cuts = listing_.cuts_;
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

    // Appends the piece header or the instruction at the cursor and moves past it.
    bool append_unit(std::string& out) {
      if (at_header_) {
        append_header(out);
        at_header_ = false;
      } else {
        auto next = decoder_.step(address_, piece_end());
        if (!next) return false;
        append_annotated_line(out, decoder_.mode(), decoder_.line(), *listing_.notes_);
        address_ = *next;
      }
      if (address_ == piece_end()) next_piece();
      return true;
    }

   private:
    uint64_t piece_end() const { return piece_ + 1 < starts_.size() ? starts_[piece_ + 1] : listing_.end_; }

    void next_piece() {
      ++piece_;
      at_header_ = !at_end();
      address_ = at_end() ? listing_.end_ : starts_[piece_];
      if (!at_end()) decoder_.use(listing_.pieces_.modes[piece_]);
    }

    void append_header(std::string& out) const {
      if (listing_.pieces_.silent[piece_]) return;
      if (piece_ != 0) out.push_back('\n');
      if (listing_.pieces_.leading && piece_ == 0) return;
      const auto& names = listing_.symbols_->names_by_address;
      auto found = names.find(address_);
      if (found != names.end()) append_name_lines(out, listing_.engine_.style, address_, found->second);
    }

    const SplitListing& listing_;
    const std::vector<uint64_t>& starts_;
    LineDecoder decoder_;
    uint64_t address_;
    size_t piece_;
    bool at_header_;
    size_t target_;
    // Where the instructions started at the target cut have got to, once followed.
    std::optional<uint64_t> other_;
  };

  // Cuts at about equal shares of the bytes, at least a window apart and 4-byte aligned
  // from the start, so AArch64 instructions started at a cut are in step at once.
  std::vector<uint64_t> cut_addresses(size_t count) const {
    std::vector<uint64_t> cuts{start_};
    const uint64_t size = end_ - start_;
    for (size_t i = 1; i < count; ++i) {
      uint64_t share = static_cast<uint64_t>(static_cast<unsigned __int128>(size) * i / count) & ~uint64_t{3};
      if (share >= cuts.back() - start_ + JOIN_WINDOW && share < size) cuts.push_back(start_ + share);
    }
    return cuts;
  }

  // Part k notes where its lines inside its window start; the first one at an address
  // is the one to join at (a header comes before its piece's first instruction).
  void note_line_start(size_t k, uint64_t address, uint64_t offset) {
    if (k == 0 || address >= cuts_[k] + JOIN_WINDOW) return;
    std::vector<LineStart>& window = windows_[k];
    if (window.empty() || window.back().address != address) window.push_back(LineStart{address, offset});
  }

  std::optional<uint64_t> line_start(size_t k, uint64_t address) const {
    const std::vector<LineStart>& window = windows_[k];
    auto found = std::lower_bound(window.begin(), window.end(), address,
                                  [](const LineStart& line, uint64_t wanted) { return line.address < wanted; });
    if (found == window.end() || found->address != address) return std::nullopt;
    return found->offset;
  }

  DisasmEngine engine_;
  uint64_t start_;
  uint64_t end_;
  Bytes bytes_;
  std::shared_ptr<const DisasmSymbols> symbols_;
  std::shared_ptr<const ListingNotes> notes_;
  Pieces pieces_;
  std::vector<uint64_t> cuts_;
  std::vector<std::optional<Join>> joins_;
  std::vector<std::vector<LineStart>> windows_;
};

}  // namespace

std::vector<Part> listing_parts(const DisasmEngine& engine, uint64_t start, Bytes bytes,
                                std::shared_ptr<const DisasmSymbols> symbols,
                                std::shared_ptr<const ListingNotes> notes, size_t count) {
  auto listing =
      std::make_shared<SplitListing>(engine, start, bytes, std::move(symbols), std::move(notes), count);
  std::vector<Part> parts;
  for (size_t k = 0; k < listing->part_count(); ++k) {
    parts.push_back(Part{listing->part_source(k), [listing, k](Sink& sink) { return listing->produce(sink, k); },
                         [listing, k] { return listing->keep_from(k); }});
  }
  return parts;
}

}  // namespace tessel
