// Decodes the debug sections handed in into the records of records.hpp. Every call
// may run on any thread at the same time; each borrows a decoding context of its own
// and gives it back, and contexts that have decoded much are let go, so memory stays
// bounded however many units are read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dwarf/read/records.hpp"

namespace tessel {

// The functions of the split unit of a skeleton unit, as `DwarfReader::code_functions`
// gives them; nothing where the split unit is not found.
using DwarfSplitFunctions =
    std::function<std::optional<DwarfRead<std::vector<DwarfFunction>>>(const DwarfUnitSummary& skeleton)>;

class DwarfReader {
 public:
  explicit DwarfReader(DwarfInput input);
  ~DwarfReader();
  DwarfReader(const DwarfReader&) = delete;
  DwarfReader& operator=(const DwarfReader&) = delete;

  const DwarfInput& input() const;

  // The units of .debug_info, from their headers and unit entries only.
  DwarfUnits units() const;

  // Calls `visit` with each entry of the unit at `unit_offset`, in order; the problems
  // met, after the entries read before them.
  std::vector<std::string> entries(uint64_t unit_offset, const std::function<void(const DwarfEntry&)>& visit) const;

  DwarfRead<DwarfLineTable> line_table(uint64_t unit_offset) const;

  // The unit's functions with code, each followed by the calls inlined into it.
  DwarfRead<std::vector<DwarfFunction>> functions(uint64_t unit_offset) const;
  // The same as far as the source lines of listings need them: without declarations or
  // linkage names.
  DwarfRead<std::vector<DwarfFunction>> code_functions(uint64_t unit_offset) const;

  // The tables of .debug_abbrev, in the order of the section.
  DwarfRead<std::vector<DwarfAbbreviationTable>> abbreviation_tables() const;

  // The sets of .debug_aranges, up to the first that cannot be read.
  DwarfRead<std::vector<DwarfAddressRangeSet>> address_range_sets() const;

  // The range lists (.debug_rnglists, then .debug_ranges) or location lists
  // (.debug_loclists, then .debug_loc), up to where one cannot be read.
  DwarfRead<std::vector<DwarfListTable>> list_tables(DwarfListKind kind) const;

  // The line table and code functions of every unit, `visit` called once per unit in the
  // order of the section; a skeleton unit's functions are those `split` gives, if any.
  // `split` is called from several threads at once.
  std::vector<std::string> each_unit_functions(
      const std::function<void(const DwarfLineTable&, const std::vector<DwarfFunction>&)>& visit,
      const DwarfSplitFunctions& split = {}) const;

 struct Pool;

 private:
  std::unique_ptr<Pool> pool_;
};

}  // namespace tessel
