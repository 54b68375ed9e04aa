#include <algorithm>
#include <memory>
#include <utility>

#include "disasm/disasm.hpp"
#include "disasm/listing_part.hpp"

namespace tessel {
namespace {

// Cuts at about equal shares of the bytes [start, end), at least a window apart and
// 8-byte aligned from the start, so AArch64 and BPF instructions started at a cut are in
// step at once.
std::vector<uint64_t> cut_addresses(uint64_t start, uint64_t end, size_t count) {
  std::vector<uint64_t> cuts{start};
  const uint64_t size = end - start;
  for (size_t i = 1; i < count; ++i) {
    uint64_t share = static_cast<uint64_t>(static_cast<unsigned __int128>(size) * i / count) & ~uint64_t{7};
    if (share >= cuts.back() - start + JOIN_WINDOW && share < size) cuts.push_back(start + share);
  }
  return cuts;
}

// Hexagon instructions come in packets of up to four words, the last one's parse bits
// (15 and 14) 11, or 00 for a duplex. Instructions decoded from inside a packet do not
// fall into step where a word starts, so a cut moves on to the next packet's start, in
// the first few words after it; a cut with none there stays.
constexpr uint64_t HEXAGON_WORD = 4;
constexpr uint64_t PACKET_SEARCH_WORDS = 16;

uint64_t packet_start_from(const ByteReader& code, uint64_t start, uint64_t cut) {
  for (uint64_t at = cut; at < cut + PACKET_SEARCH_WORDS * HEXAGON_WORD; at += HEXAGON_WORD) {
    auto word = code.u32(at - start - HEXAGON_WORD);
    if (!word || at - start >= code.size()) return cut;
    const uint32_t parse = (*word >> 14) & 3;
    if (parse == 3 || parse == 0) return at;
  }
  return cut;
}

std::vector<uint64_t> packet_cuts(std::vector<uint64_t> cuts, uint64_t start, Bytes bytes) {
  const ByteReader code(bytes, false);
  for (size_t k = 1; k < cuts.size(); ++k) cuts[k] = packet_start_from(code, start, cuts[k]);
  return cuts;
}

// A listing cut into parts that are produced at once. Each part lists on from its cut
// until an address where its instructions meet those that start at a later cut, within
// that cut's window. From there on the later part's lines are the listing's, so the
// parts are joined there, following each part's trail.
class SplitListing {
 public:
  explicit SplitListing(ListingPlan plan) : plan_(std::move(plan)), trails_(plan_.cuts.size()) {}

  size_t part_count() const { return plan_.cuts.size(); }

  Bytes part_source(size_t k) const {
    const uint64_t from = plan_.cuts[k];
    const uint64_t to = k + 1 < plan_.cuts.size() ? plan_.cuts[k + 1] : plan_.end;
    return plan_.bytes.subspan(from - plan_.start, to - from);
  }

  Result<> produce(Sink& sink, size_t k) { return produce_part(plan_, k, sink, trails_[k]); }

  // Where part k's lines go on in the listing, following the joins from the first part.
  std::optional<uint64_t> keep_from(size_t k) const {
    if (k == 0) return 0;
    for (size_t part = 0; trails_[part].met;) {
      const auto [next, address] = *trails_[part].met;
      if (next == k) return line_start(k, address);
      part = next;
    }
    return std::nullopt;
  }

 private:
  std::optional<uint64_t> line_start(size_t k, uint64_t address) const {
    const std::vector<PartTrail::LineStart>& window = trails_[k].window;
    auto found = std::lower_bound(
        window.begin(), window.end(), address,
        [](const PartTrail::LineStart& line, uint64_t wanted) { return line.address < wanted; });
    if (found == window.end() || found->address != address) return std::nullopt;
    return found->offset;
  }

  ListingPlan plan_;
  std::vector<PartTrail> trails_;
};

}  // namespace

std::vector<Part> listing_parts(const DisasmEngine& engine, uint64_t start, Bytes bytes,
                                std::shared_ptr<const DisasmSymbols> symbols,
                                std::shared_ptr<const ListingNotes> notes, size_t count) {
  const uint64_t end = start + bytes.size();
  Pieces pieces = listing_pieces(*symbols, engine.arch, start, end);
  std::vector<uint64_t> cuts = cut_addresses(start, end, count);
  if (engine.arch == DisasmArch::Hexagon) cuts = packet_cuts(std::move(cuts), start, bytes);
  auto listing = std::make_shared<SplitListing>(ListingPlan{engine, start, end, bytes, std::move(symbols),
                                                            std::move(notes), std::move(pieces), std::move(cuts)});
  std::vector<Part> parts;
  for (size_t k = 0; k < listing->part_count(); ++k) {
    parts.push_back(Part{listing->part_source(k), [listing, k](Sink& sink) { return listing->produce(sink, k); },
                         [listing, k] { return listing->keep_from(k); }});
  }
  return parts;
}

}  // namespace tessel
