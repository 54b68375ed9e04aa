// The source position of every code address of a file, gathered once from all units'
// line tables and functions: sorted rows where the file, line or column changes, and
// the chain of functions inlined at each address. Read-only once built, so listings
// produced in parallel look it up at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dwarf/read/reader.hpp"

namespace tessel {

struct DwarfSourceRow {
  static constexpr uint32_t NO_FILE = UINT32_MAX;
  uint64_t address = 0;
  // An index into the index's files; NO_FILE where no source line applies (past the end
  // of a sequence, or a file the table does not have). Line 0 is code of no line.
  uint32_t file = NO_FILE;
  uint32_t line = 0;
  uint32_t column = 0;
};

// A function an address is in; `call_*` say where the frame's code was called from in
// the frame around it, for an inlined call.
struct DwarfFrame {
  std::string name;
  uint32_t call_file = DwarfSourceRow::NO_FILE;
  uint32_t call_line = 0;
  uint32_t call_column = 0;
};

class DwarfSourceIndex {
 public:
  // From every unit of `reader`; the functions of skeleton units from their split units,
  // as `split` gives them.
  static DwarfSourceIndex build(const DwarfReader& reader, const DwarfSplitFunctions& split = {});

  // Where the source position of the bytes [from, to) changes: the last row starting
  // there, or nothing.
  const DwarfSourceRow* row_starting_in(uint64_t from, uint64_t to) const;
  // The row that applies at `address`, or nothing.
  const DwarfSourceRow* row_at(uint64_t address) const;
  // Whether the chain of functions changes inside [from, to).
  bool frames_change_in(uint64_t from, uint64_t to) const;
  // The functions `address` is in, innermost first (empty when none is known).
  std::vector<const DwarfFrame*> frames_at(uint64_t address) const;

  const std::string& file(uint32_t index) const { return files_[index]; }
  const std::vector<std::string>& errors() const { return errors_; }
  bool empty() const { return rows_.empty() && spans_.empty(); }

 private:
  struct Span {
    uint64_t start;
    uint32_t chain;
  };
  friend class SourceIndexBuilder;

  std::vector<std::string> files_;
  std::vector<DwarfSourceRow> rows_;
  std::vector<DwarfFrame> frames_;
  // Frame indexes, innermost first; chain 0 is empty.
  std::vector<std::vector<uint32_t>> chains_;
  // Ascending by start; each runs to the next.
  std::vector<Span> spans_;
  std::vector<std::string> errors_;
};

}  // namespace tessel
