/*
 * Splits an ELF file's bytes and memory over three levels: loaded segments, sections and symbols.
 * elf_sizes builds them in that order, because each row refers to its parent by row number and
 * takes its share out of what the parent holds. Claims keep overlapping ranges from being counted
 * twice, and budgets keep children from exceeding their parent. Each level ends with a call that
 * adds the unattributed rows for what its own rows leave over.
 */
#include "summary/read/elf_sizes.hpp"

#include <algorithm>
#include <tuple>

#include "base/text.hpp"
#include "summary/read/byte_claims.hpp"
#include "summary/read/elf_layout.hpp"

namespace tessel {
namespace {

struct SegmentLevel {
  // The program header of each row but the last (unattributed) one.
  std::vector<const ElfProgramHeader*> loads;
  // Equals the number of PT_LOAD rows, so it doubles as the parent of sections that no loaded
  // segment holds.
  size_t unattributed_row = 0;
};

SegmentLevel add_segments(const ElfView& elf, FileSizes& sizes) {
  SegmentLevel level;
  SizeLevel& rows = sizes.levels[SEGMENT_LEVEL];
  ByteClaims file_claims;
  ByteClaims memory_claims;
  for (uint64_t i = 0; i < elf.program_headers.size(); ++i) {
    const ElfProgramHeader& segment = elf.program_headers[i];
    if (segment.type != PT_LOAD) continue;
    const uint64_t file_end = std::min(range_end(segment.offset, segment.filesz), sizes.file_size);
    // File offsets and addresses are claimed apart, since segments may share file bytes yet lie at
    // different addresses. A later segment counts only what earlier ones left.
    const uint64_t file = file_claims.claim(segment.offset, file_end);
    const uint64_t memory = memory_claims.claim(segment.vaddr, range_end(segment.vaddr, segment.memsz));
    rows.rows.push_back({"LOAD[" + dec(i) + "]", 0, file, memory});
    sizes.memory_size += memory;
    level.loads.push_back(&segment);
  }
  add_unattributed_rows(sizes, SEGMENT_LEVEL);
  // The unattributed row must exist even with nothing in it, because sections outside the segments
  // need a parent to point at.
  if (rows.rows.size() == level.loads.size()) rows.rows.push_back({"unattributed", 0, 0, 0, true});
  level.unattributed_row = level.loads.size();
  return level;
}

// The first match wins, so a section that fits two segments is counted under one only.
size_t parent_segment(const SegmentLevel& level, const ElfSectionHeader& section) {
  for (size_t row = 0; row < level.loads.size(); ++row) {
    if (elf_section_in_segment(section, *level.loads[row])) return row;
  }
  return level.unattributed_row;
}

// .tbss is only a template size for each thread's block and takes no room in the loaded image,
// although it is flagged as allocated.
bool takes_memory(const ElfSectionHeader& section) {
  const bool tbss = (section.flags & SHF_TLS) && section.type == SHT_NOBITS;
  return (section.flags & SHF_ALLOC) && !tbss;
}

std::string section_name(const ElfView& elf, const ElfSectionHeader& section) {
  std::optional<Bytes> name = elf_string(elf.section_names, section.name);
  return name ? std::string(as_text(*name)) : "?";
}

// Each section's row on the section level, by section index; SIZE_MAX for index 0.
std::vector<size_t> add_sections(const ElfView& elf, const SegmentLevel& segments, FileSizes& sizes) {
  const std::vector<SizeRow>& parents = sizes.levels[SEGMENT_LEVEL].rows;
  // One set of claims and budgets per parent row, indexed like the rows themselves.
  std::vector<ByteClaims> file_claims(parents.size());
  std::vector<ByteClaims> memory_claims(parents.size());
  std::vector<ShareBudget> file_left;
  std::vector<ShareBudget> memory_left;
  for (const SizeRow& parent : parents) {
    file_left.push_back({parent.file_size});
    memory_left.push_back({parent.memory_size});
  }
  // Bytes of a loaded segment are never the file's unattributed bytes.
  for (const ElfProgramHeader* load : segments.loads) {
    file_claims[segments.unattributed_row].claim(load->offset, range_end(load->offset, load->filesz));
  }
  std::vector<size_t> rows(elf.sections.size(), SIZE_MAX);
  SizeLevel& level = sizes.levels[SECTION_LEVEL];
  for (uint64_t i = 1; i < elf.sections.size(); ++i) {
    const ElfSectionHeader& section = elf.sections[i];
    const size_t parent = parent_segment(segments, section);
    uint64_t file_start = section.offset;
    // A zero-fill section has an empty file range, whatever size its header gives.
    uint64_t file_end = section.type == SHT_NOBITS ? section.offset : range_end(section.offset, section.size);
    uint64_t memory = 0;
    // Outside the loaded segments memory stays zero, as for debug sections or any section of a
    // relocatable file.
    if (parent != segments.unattributed_row) {
      const ElfProgramHeader& load = *segments.loads[parent];
      file_start = std::max(file_start, load.offset);
      file_end = std::min(file_end, range_end(load.offset, load.filesz));
      if (takes_memory(section)) {
        const uint64_t start = std::max(section.addr, load.vaddr);
        const uint64_t end = std::min(range_end(section.addr, section.size), range_end(load.vaddr, load.memsz));
        memory = memory_left[parent].take(memory_claims[parent].claim(start, end));
      }
    }
    // Headers can promise more than a truncated file has: a section of 0x400 bytes at 0x800 in a
    // file of 0xa00 bytes counts 0x200.
    file_end = std::min(file_end, sizes.file_size);
    const uint64_t file = file_left[parent].take(file_claims[parent].claim(file_start, file_end));
    rows[i] = level.rows.size();
    level.rows.push_back({section_name(elf, section), parent, file, memory});
  }
  add_unattributed_rows(sizes, SECTION_LEVEL);
  return rows;
}

struct SymbolRange {
  uint64_t section = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  bool local = false;
  std::string name;
};

std::vector<SymbolRange> sized_symbols(const ElfView& elf) {
  const bool has_symtab = elf.symtab && !elf.symtab->symbols.empty();
  const std::optional<ElfSymbolTable>& table = has_symtab ? elf.symtab : elf.dynsym;
  std::vector<SymbolRange> ranges;
  if (!table) return ranges;
  for (const ElfSymbol& symbol : table->symbols) {
    const uint8_t type = symbol.info & 0xf;
    if (symbol.size == 0 || type == STT_SECTION || type == STT_FILE) continue;
    // Absolute and common symbols use reserved indexes and lie in no section; the last test keeps
    // the lookup below in range.
    if (symbol.shndx == SHN_UNDEF || symbol.shndx >= SHN_LORESERVE || symbol.shndx >= elf.sections.size()) continue;
    const ElfSectionHeader& section = elf.sections[symbol.shndx];
    // Values in a relocatable file are offsets in their section.
    const uint64_t start = elf.header.type == ET_REL ? section.addr + symbol.value : symbol.value;
    std::optional<Bytes> name = elf_string(table->strings, symbol.name);
    ranges.push_back({symbol.shndx, start, symbol.size, (symbol.info >> 4) == STB_LOCAL,
                      name ? std::string(as_text(*name)) : "?"});
  }
  // Of aliases the first by this order takes the bytes: the longest, then a global one.
  std::sort(ranges.begin(), ranges.end(), [](const SymbolRange& a, const SymbolRange& b) {
    // The sizes are swapped between the sides to sort them descending, and false sorts before
    // true, which puts globals ahead of locals. The name comes last, so that the result doesn't
    // depend on table order.
    return std::tie(a.section, a.start, b.size, a.local, a.name) < std::tie(b.section, b.start, a.size, b.local, b.name);
  });
  return ranges;
}

// Relies on the ranges being sorted by section and start. With 0x20 bytes each at 0x100 and 0x110,
// the first symbol gets 0x20 and the second the 0x10 left over.
void add_symbols(const ElfView& elf, const std::vector<size_t>& section_rows, FileSizes& sizes) {
  const std::vector<SizeRow>& parents = sizes.levels[SECTION_LEVEL].rows;
  SizeLevel& level = sizes.levels[SYMBOL_LEVEL];
  std::vector<SymbolRange> ranges = sized_symbols(elf);
  ByteClaims claims;
  uint64_t current = 0;
  ShareBudget file_left;
  ShareBudget memory_left;
  for (SymbolRange& range : ranges) {
    const size_t parent = section_rows[range.section];
    if (parent == SIZE_MAX) continue;
    // Claims and budgets start afresh with each section. No range has section 0, so the first one
    // always gets here.
    if (range.section != current) {
      current = range.section;
      claims = ByteClaims();
      file_left = {parents[parent].file_size};
      memory_left = {parents[parent].memory_size};
    }
    const ElfSectionHeader& section = elf.sections[range.section];
    const uint64_t start = std::max(range.start, section.addr);
    const uint64_t end = std::min(range_end(range.start, range.size), range_end(section.addr, section.size));
    const uint64_t share = claims.claim(start, end);
    const uint64_t file = file_left.take(share);
    // The same share is asked of both budgets: a .bss symbol gets memory only, as its section has
    // no file bytes, and one in an unloaded section gets file bytes only.
    const uint64_t memory = memory_left.take(share);
    // An alias whose bytes went to an earlier symbol gets no row.
    if (file == 0 && memory == 0) continue;
    level.rows.push_back({std::move(range.name), parent, file, memory});
  }
  add_unattributed_rows(sizes, SYMBOL_LEVEL);
}

}  // namespace

FileSizes elf_sizes(const ElfView& elf) {
  FileSizes sizes = empty_sizes(elf.file.size());
  const SegmentLevel segments = add_segments(elf, sizes);
  const std::vector<size_t> section_rows = add_sections(elf, segments, sizes);
  add_symbols(elf, section_rows, sizes);
  return sizes;
}

}  // namespace tessel
