/*
 * Splits a Mach-O file's bytes into segments, sections and symbols, filling one level of the
 * result after another. The order of the three steps is fixed, because each takes its parents'
 * sizes from the rows the step before it wrote. Claims keep overlapping ranges from being counted
 * twice, and budgets keep children from receiving more than their parent's share.
 */
#include "summary/read/macho_sizes.hpp"

#include <algorithm>

#include "summary/read/byte_claims.hpp"
#include "summary/read/macho_symbols.hpp"

namespace tessel {
namespace {

void add_segments(const MachoView& macho, FileSizes& sizes) {
  ByteClaims file_claims;
  ByteClaims memory_claims;
  // Every segment gets a row, even with both sizes 0, because add_sections finds a segment's row
  // by the segment's own index.
  for (const MachoSegment& segment : macho.segments) {
    // A segment that claims to run past the end of the file is cut at the file's size.
    const uint64_t file_end = std::min(range_end(segment.fileoff, segment.filesize), sizes.file_size);
    const uint64_t file = file_claims.claim(segment.fileoff, file_end);
    // A segment with no initial access and no file bytes only reserves addresses. Counting
    // __PAGEZERO, typically 4 GiB in 64-bit programs, would swamp the memory total.
    const bool mapped = segment.initprot != 0 || segment.filesize != 0;
    const uint64_t memory = mapped ? memory_claims.claim(segment.vmaddr, range_end(segment.vmaddr, segment.vmsize)) : 0;
    sizes.levels[SEGMENT_LEVEL].rows.push_back({std::string(as_text(name16_bytes(segment.segname))), 0, file, memory});
    sizes.memory_size += memory;
  }
  add_unattributed_rows(sizes, SEGMENT_LEVEL);
}

// Sections follow their segment command, `nsects` of them each.
void add_sections(const MachoView& macho, FileSizes& sizes) {
  SizeLevel& level = sizes.levels[SECTION_LEVEL];
  const std::vector<SizeRow>& parents = sizes.levels[SEGMENT_LEVEL].rows;
  uint64_t next = 0;
  for (size_t parent = 0; parent < macho.segments.size(); ++parent) {
    const MachoSegment& segment = macho.segments[parent];
    ByteClaims file_claims;
    ByteClaims memory_claims;
    // The budget is the segment's row, which can be smaller than its range when an earlier segment
    // claimed part of it. If 60 of 100 bytes are left, sections of 50 and 30 bytes get 50 and 10.
    ShareBudget file_left{parents[parent].file_size};
    ShareBudget memory_left{parents[parent].memory_size};
    // `next` runs on across segments, since the section list is flat; the second test stops an
    // nsects that promises more sections than were read.
    for (uint64_t k = 0; k < segment.nsects && next < macho.sections.size(); ++k, ++next) {
      const MachoSection& section = macho.sections[next];
      uint64_t file = 0;
      if (section.has_file_data) {
        const uint64_t start = std::max<uint64_t>(section.offset, segment.fileoff);
        const uint64_t end = std::min({range_end(section.offset, section.size), range_end(segment.fileoff, segment.filesize),
                                       sizes.file_size});
        file = file_left.take(file_claims.claim(start, end));
      }
      const uint64_t start = std::max(section.addr, segment.vmaddr);
      const uint64_t end = std::min(range_end(section.addr, section.size), range_end(segment.vmaddr, segment.vmsize));
      const uint64_t memory = memory_left.take(memory_claims.claim(start, end));
      level.rows.push_back({std::string(as_text(name16_bytes(section.sectname))), parent, file, memory});
    }
  }
  add_unattributed_rows(sizes, SECTION_LEVEL);
}

void add_symbols(const MachoView& macho, FileSizes& sizes) {
  const std::vector<SizeRow>& parents = sizes.levels[SECTION_LEVEL].rows;
  SizeLevel& level = sizes.levels[SYMBOL_LEVEL];
  // 0 matches no symbol, as section numbers start at 1, so the first symbol kept sets up the
  // budgets. Symbols arrive sorted by section, so each section's budgets are set once and not
  // refilled midway.
  uint8_t current = 0;
  ShareBudget file_left;
  ShareBudget memory_left;
  for (SizedMachoSymbol& symbol : sized_macho_symbols(macho)) {
    // Section rows are the sections in order, before the unattributed rows.
    const size_t parent = symbol.section - 1;
    // A section number can exceed the section rows when the segments' nsects add up to fewer
    // sections than the file lists; it would then hit an unattributed row or none.
    if (parent >= parents.size() || parents[parent].unattributed) continue;
    if (symbol.section != current) {
      current = symbol.section;
      file_left = {parents[parent].file_size};
      memory_left = {parents[parent].memory_size};
    }
    const uint64_t file = file_left.take(symbol.size);
    const uint64_t memory = memory_left.take(symbol.size);
    // Aliases sized 0 and symbols that find the budget used up get no row.
    if (file == 0 && memory == 0) continue;
    level.rows.push_back({std::move(symbol.name), parent, file, memory});
  }
  add_unattributed_rows(sizes, SYMBOL_LEVEL);
}

}  // namespace

FileSizes macho_sizes(const MachoView& macho) {
  FileSizes sizes = empty_sizes(macho.file.size());
  add_segments(macho, sizes);
  add_sections(macho, sizes);
  add_symbols(macho, sizes);
  return sizes;
}

}  // namespace tessel
