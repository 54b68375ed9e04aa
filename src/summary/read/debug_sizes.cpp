/*
 * Extends a size report by two levels, compile unit and source file, worked out from DWARF line
 * tables. The tables are turned into address spans, the spans are cut at section borders, and the
 * pieces are booked first as unit rows under their section and then as file rows under those unit
 * rows. Bytes are claimed as they are booked, so a byte that comes up twice under one parent
 * counts once there. The section spans are indexed by section row, and elf_section_spans builds
 * them in that order for ELF files.
 */
#include "summary/read/debug_sizes.hpp"

#include <map>
#include <string>
#include <utility>

#include "elf/read/constants.hpp"
#include "summary/read/byte_claims.hpp"

namespace tessel {
namespace {

struct CodeSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string file;
};

// The spans a line table's rows cover, each named by its row's file.
std::vector<CodeSpan> line_spans(const DwarfLineTable& table) {
  std::map<uint64_t, std::string> paths;
  for (const DwarfLineFile& file : table.files) paths[file.index] = file.path.empty() ? file.name : file.path;
  std::vector<CodeSpan> spans;
  for (size_t i = 0; i + 1 < table.rows.size(); ++i) {
    const DwarfLineRow& row = table.rows[i];
    const DwarfLineRow& next = table.rows[i + 1];
    // A row covers the bytes up to the next row's address: rows at 0x10, 0x18 and 0x18 and an end
    // of sequence at 0x20 give [0x10, 0x18) and [0x18, 0x20). The row ending a sequence covers
    // nothing, so the gap before the next sequence is not counted.
    if ((row.flags & ROW_END_SEQUENCE) || next.address <= row.address) continue;
    const auto path = paths.find(row.file);
    spans.push_back({row.address, next.address, path == paths.end() ? "?" : path->second});
  }
  return spans;
}

// The share of [start, end) in each section row it overlaps, by section row.
std::vector<std::pair<size_t, std::pair<uint64_t, uint64_t>>> in_sections(const std::vector<SectionSpan>& sections,
                                                                           uint64_t start, uint64_t end) {
  std::vector<std::pair<size_t, std::pair<uint64_t, uint64_t>>> parts;
  for (size_t row = 0; row < sections.size(); ++row) {
    const SectionSpan& section = sections[row];
    const uint64_t limit = range_end(section.address, section.size);
    const uint64_t from = std::max(start, section.address);
    const uint64_t to = std::min(end, limit);
    // A span [0x100, 0x140) over sections [0xf0, 0x120) and [0x120, 0x200) yields two parts that
    // meet at 0x120.
    if (section.size != 0 && from < to) parts.push_back({row, {from, to}});
  }
  return parts;
}

// Rows of `level` under their parents, one per (parent, name), with the bytes claimed.
class LevelRows {
 public:
  // The parents' sizes are read once, here, so the level above must be finished before this object
  // is built.
  LevelRows(FileSizes& sizes, size_t level) : rows_(sizes.levels[level].rows), parents_(parent_sizes(sizes, level)) {
    for (const ParentSize& parent : parents_) {
      file_left_.push_back({parent.file_size});
      memory_left_.push_back({parent.memory_size});
    }
  }

  // Adds [start, end) of the parent row to the row named `name`; its index.
  size_t add(size_t parent, const std::string& name, uint64_t start, uint64_t end, bool in_file) {
    const auto [found, added] = index_.try_emplace({parent, name}, rows_.size());
    if (added) rows_.push_back({name, parent, 0, 0});
    // Claims are kept per parent: when one unit books [0x100, 0x140) of a section and another then
    // [0x120, 0x160), the claims return 0x40 and 0x20.
    const uint64_t bytes = claims_[parent].claim(start, end);
    SizeRow& row = rows_[found->second];
    row.memory_size += memory_left_[parent].take(bytes);
    if (in_file) row.file_size += file_left_[parent].take(bytes);
    return found->second;
  }

 private:
  std::vector<SizeRow>& rows_;
  std::vector<ParentSize> parents_;
  std::vector<ShareBudget> file_left_;
  std::vector<ShareBudget> memory_left_;
  std::map<size_t, ByteClaims> claims_;
  std::map<std::pair<size_t, std::string>, size_t> index_;
};

}  // namespace

FileSizes with_debug_levels(FileSizes sizes, const std::vector<SectionSpan>& sections, const DwarfReader& debug) {
  const size_t unit_level = DEBUG_PARENT_LEVELS;
  const size_t file_level = unit_level + 1;
  // Cutting deeper levels off makes the new ones land at unit_level and file_level. Both are added
  // before a LevelRows refers to the rows of either, since growing `levels` could move them.
  sizes.levels.resize(DEBUG_PARENT_LEVELS);
  sizes.levels.push_back({"compile unit", {}});
  sizes.levels.push_back({"source file", {}});
  struct UnitSpan {
    size_t unit_row;
    CodeSpan span;
    bool in_file;
  };
  // The pieces are kept for a second pass, because file rows need the index of their unit row and
  // the final sizes of the unit level.
  std::vector<UnitSpan> unit_spans;
  {
    LevelRows units(sizes, unit_level);
    for (const DwarfUnitSummary& unit : debug.units().units) {
      // A skeleton unit of a split build has no name of its own but its .dwo's.
      const std::string& own = unit.name.empty() ? unit.dwo_name : unit.name;
      const std::string name = own.empty() ? "unit at " + std::to_string(unit.offset) : own;
      for (const CodeSpan& span : line_spans(debug.line_table(unit.offset).value)) {
        for (const auto& [section, range] : in_sections(sections, span.start, span.end)) {
          const size_t row = units.add(section, name, range.first, range.second, sections[section].in_file);
          unit_spans.push_back({row, {range.first, range.second, span.file}, sections[section].in_file});
        }
      }
    }
  }
  add_unattributed_rows(sizes, unit_level);
  LevelRows files(sizes, file_level);
  for (const UnitSpan& unit_span : unit_spans) {
    files.add(unit_span.unit_row, unit_span.span.file, unit_span.span.start, unit_span.span.end, unit_span.in_file);
  }
  add_unattributed_rows(sizes, file_level);
  return sizes;
}

std::vector<SectionSpan> elf_section_spans(const ElfView& elf, const FileSizes& sizes) {
  // Rows that get no allocated section keep size 0, which in_sections passes over. Entry 0 of the
  // section table has no row, so section 3 fills row 2; a SHT_NOBITS section takes memory but no
  // file bytes.
  std::vector<SectionSpan> spans(sizes.levels[SECTION_LEVEL].rows.size(), SectionSpan{0, 0, false});
  for (uint64_t i = 1; i < elf.sections.size() && i - 1 < spans.size(); ++i) {
    const ElfSectionHeader& section = elf.sections[i];
    if (section.flags & SHF_ALLOC) spans[i - 1] = {section.addr, section.size, section.type != SHT_NOBITS};
  }
  return spans;
}

}  // namespace tessel
