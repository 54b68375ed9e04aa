/*
 * Merges the line rows and function ranges of all units into sorted arrays that lookups search by
 * bisection. build hands each unit to a SourceIndexBuilder, which appends rows and collects
 * intervals; finish then sorts the rows and sweeps the intervals into spans, so it must follow the
 * last unit and precede any lookup. Files, frames and chains are referred to by their index in the
 * arrays. A row or span applies from its start up to the next one, so row_at and frames_at take
 * the last entry at or before the address.
 */
#include "dwarf/read/source_index.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace tessel {
namespace {

// Covers [low, high) and is not empty; frame is an index into frames_, shared by all ranges of one
// function.
struct Interval {
  uint64_t low;
  uint64_t high;
  uint32_t level;
  uint32_t frame;
};

// The items must already ascend by key, which holds for rows_ and spans_ only after finish.
template <typename T, typename Key>
auto first_at_or_after(const std::vector<T>& items, uint64_t address, Key key) {
  return std::lower_bound(items.begin(), items.end(), address,
                          [key](const T& item, uint64_t wanted) { return key(item) < wanted; });
}

}  // namespace

class SourceIndexBuilder {
 public:
  // Chain 0 is taken up front, so chain_index numbers from 1 and the initial last_chain of 0
  // matches none of its results.
  explicit SourceIndexBuilder(DwarfSourceIndex& index) : index_(index) { index_.chains_.emplace_back(); }

  void add_unit(const DwarfLineTable& table, const std::vector<DwarfFunction>& functions) {
    std::unordered_map<uint64_t, uint32_t> unit_files;
    // Each line table numbers its files its own way, so the unit's numbers are mapped to ids that
    // hold across the whole index.
    for (const DwarfLineFile& file : table.files) unit_files[file.index] = intern(file.path);
    add_rows(table, unit_files);
    add_intervals(functions);
  }

  void finish() {
    // Where one sequence ends and another starts, the start applies.
    std::stable_sort(index_.rows_.begin(), index_.rows_.end(), [](const DwarfSourceRow& a, const DwarfSourceRow& b) {
      const bool a_ends = a.file == DwarfSourceRow::NO_FILE;
      const bool b_ends = b.file == DwarfSourceRow::NO_FILE;
      // If one sequence ends at 0x20 and another starts there, the end sorts first, and
      // row_at(0x20), which takes the last row at the address, finds the start.
      return a.address != b.address ? a.address < b.address : a_ends && !b_ends;
    });
    build_spans();
  }

 private:
  uint32_t intern(const std::string& path) {
    auto [found, added] = file_ids_.emplace(path, static_cast<uint32_t>(index_.files_.size()));
    if (added) index_.files_.push_back(path);
    return found->second;
  }

  uint32_t intern_file(const std::string& path) {
    return path.empty() ? DwarfSourceRow::NO_FILE : intern(path);
  }

  void add_rows(const DwarfLineTable& table, const std::unordered_map<uint64_t, uint32_t>& unit_files) {
    std::vector<DwarfSourceRow>& rows = index_.rows_;
    bool in_sequence = false;
    for (const DwarfLineRow& row : table.rows) {
      DwarfSourceRow source{row.address, DwarfSourceRow::NO_FILE, row.line, row.column};
      auto file = unit_files.find(row.file);
      if (!(row.flags & ROW_END_SEQUENCE) && file != unit_files.end()) source.file = file->second;
      // Clearing the position lets neighbouring rows without a file compare equal and merge.
      if (source.file == DwarfSourceRow::NO_FILE) source.line = source.column = 0;
      // A sequence's first row is kept even if it repeats the row before, which belongs to another
      // sequence; testing in_sequence first also keeps back() off an empty vector.
      const bool same = in_sequence && rows.back().file == source.file && rows.back().line == source.line &&
                        rows.back().column == source.column;
      if (!same) rows.push_back(source);
      in_sequence = !(row.flags & ROW_END_SEQUENCE);
    }
  }

  // A function of an inline or template definition is described by every unit that
  // uses it, all at the one copy the linker kept: the first unit's description is kept,
  // with the calls inlined into it.
  void add_intervals(const std::vector<DwarfFunction>& functions) {
    bool described = false;
    for (const DwarfFunction& function : functions) {
      if (function.depth == 0) {
        auto first = std::find_if(function.ranges.begin(), function.ranges.end(),
                                  [](const DwarfAddressRange& range) { return range.high > range.low; });
        // The flag set at depth 0 also covers the deeper functions that follow, up to the next
        // depth 0, so a repeated function is dropped along with its inlined calls. A function with
        // no non-empty range has no start to compare and is kept.
        described = first != function.ranges.end() && !described_starts_.insert(first->low).second;
      }
      if (described) continue;
      const auto frame = static_cast<uint32_t>(index_.frames_.size());
      index_.frames_.push_back(DwarfFrame{function.name, intern_file(function.call_file),
                                          static_cast<uint32_t>(function.call_line),
                                          static_cast<uint32_t>(function.call_column)});
      for (const DwarfAddressRange& range : function.ranges) {
        if (range.high > range.low) intervals_.push_back(Interval{range.low, range.high, function.depth, frame});
      }
    }
  }

  uint32_t chain_index(const std::vector<const Interval*>& active) {
    std::vector<uint32_t> chain;
    for (auto it = active.rbegin(); it != active.rend(); ++it) chain.push_back((*it)->frame);
    // The map takes a copy of the chain, so the vector is still whole when it is moved into
    // chains_.
    auto [found, added] = chain_ids_.emplace(chain, static_cast<uint32_t>(index_.chains_.size()));
    if (added) index_.chains_.push_back(std::move(chain));
    return found->second;
  }

  // Sweeps the intervals by address: at every start and end the functions open there,
  // outermost first, make a chain; a span starts where the chain changes.
  void build_spans() {
    std::sort(intervals_.begin(), intervals_.end(), [](const Interval& a, const Interval& b) {
      // On a shared start the outer level comes first, then the wider range, so that enclosing
      // functions are opened before those inside them.
      return a.low != b.low ? a.low < b.low : a.level != b.level ? a.level < b.level : a.high > b.high;
    });
    std::vector<uint64_t> bounds;
    for (const Interval& interval : intervals_) {
      bounds.push_back(interval.low);
      bounds.push_back(interval.high);
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::vector<const Interval*> active;
    size_t next = 0;
    uint32_t last_chain = 0;
    for (uint64_t bound : bounds) {
      // Ends are exclusive, so intervals ending at this bound leave before those starting at it
      // enter.
      std::erase_if(active, [bound](const Interval* interval) { return interval->high <= bound; });
      for (; next < intervals_.size() && intervals_[next].low == bound; ++next) active.push_back(&intervals_[next]);
      // An interval opened later may have a lower level than one still open, so the order is
      // restored here; equal levels stay in the order they were opened.
      std::stable_sort(active.begin(), active.end(),
                       [](const Interval* a, const Interval* b) { return a->level < b->level; });
      const uint32_t chain = chain_index(active);
      // With f over [0x10, 0x40) and g inlined over [0x20, 0x30), spans start at 0x10 (f), 0x20
      // (g, f), 0x30 (f again, same chain number) and 0x40 (empty). The empty one stops f from
      // applying past its end.
      if (chain != last_chain || index_.spans_.empty()) index_.spans_.push_back(DwarfSourceIndex::Span{bound, chain});
      last_chain = chain;
    }
  }

  DwarfSourceIndex& index_;
  std::unordered_map<std::string, uint32_t> file_ids_;
  std::map<std::vector<uint32_t>, uint32_t> chain_ids_;
  std::vector<Interval> intervals_;
  // Where the functions kept start.
  std::unordered_set<uint64_t> described_starts_;
};

DwarfSourceIndex DwarfSourceIndex::build(const DwarfReader& reader, const DwarfSplitFunctions& split) {
  DwarfSourceIndex index;
  SourceIndexBuilder builder(index);
  index.errors_ = reader.each_unit_functions(
      [&builder](const DwarfLineTable& table, const std::vector<DwarfFunction>& functions) {
        builder.add_unit(table, functions);
      },
      split);
  builder.finish();
  return index;
}

const DwarfSourceRow* DwarfSourceIndex::row_starting_in(uint64_t from, uint64_t to) const {
  auto first = first_at_or_after(rows_, to, [](const DwarfSourceRow& row) { return row.address; });
  if (first == rows_.begin()) return nullptr;
  // This is the last row before `to`. It may be one with NO_FILE, which row_at would turn into
  // nullptr.
  const DwarfSourceRow& last = *(first - 1);
  return last.address >= from ? &last : nullptr;
}

const DwarfSourceRow* DwarfSourceIndex::row_at(uint64_t address) const {
  auto after = std::upper_bound(rows_.begin(), rows_.end(), address,
                                [](uint64_t wanted, const DwarfSourceRow& row) { return wanted < row.address; });
  if (after == rows_.begin()) return nullptr;
  const DwarfSourceRow& row = *(after - 1);
  // An address past the end of a sequence lands on its NO_FILE row and so has no position.
  return row.file == DwarfSourceRow::NO_FILE ? nullptr : &row;
}

bool DwarfSourceIndex::frames_change_in(uint64_t from, uint64_t to) const {
  auto first = first_at_or_after(spans_, from, [](const Span& span) { return span.start; });
  return first != spans_.end() && first->start < to;
}

std::vector<const DwarfFrame*> DwarfSourceIndex::frames_at(uint64_t address) const {
  auto after = std::upper_bound(spans_.begin(), spans_.end(), address,
                                [](uint64_t wanted, const Span& span) { return wanted < span.start; });
  std::vector<const DwarfFrame*> frames;
  if (after == spans_.begin()) return frames;
  // The pointers lead into frames_, so they must not outlive the index.
  for (uint32_t frame : chains_[(after - 1)->chain]) frames.push_back(&frames_[frame]);
  return frames;
}

}  // namespace tessel
