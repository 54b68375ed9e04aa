// The texts of a unit's decoded debug information: its entries (`entries.*`), its
// line table (`lines.*`) and its functions (`functions`), and the source lines a
// listing shows before an instruction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/sink.hpp"
#include "dwarf/read/records.hpp"
#include "dwarf/read/source_index.hpp"
#include "dwarf/read/macros.hpp"
#include "dwarf/read/string_offsets.hpp"
#include "dwarf/read/unit_index.hpp"

namespace tessel {

// `header`: the fields of a unit's header and its name.
std::string unit_header_text(const DwarfUnitSummary& unit);

// The value of an attribute in words: strings quoted, references with the name of
// what they point at, expressions as their operations, ranges and locations.
std::string attribute_value_text(const DwarfAttribute& attribute);

// A location expression as its operations: "DW_OP_fbreg -20, DW_OP_stack_value".
std::string expression_words(const std::vector<DwarfOperation>& expression);

// One entry: a line with its offset and tag, indented by its depth, then a line per
// attribute with its form and value; the raw form gives the numbers as stored.
void append_entry(std::string& out, const DwarfEntry& entry, bool human);

// A row "error: …" of a text that stops or skips where decoding met a problem.
void append_error_rows(Sink& sink, const std::vector<std::string>& errors);

void append_line_table(Sink& sink, const DwarfRead<DwarfLineTable>& table, bool human);

void append_functions(Sink& sink, const DwarfRead<std::vector<DwarfFunction>>& functions);

// `abbreviations`: each table of .debug_abbrev with its abbreviations, as
// `llvm-dwarfdump --debug-abbrev` lists them.
void append_abbreviation_tables(Sink& sink, const DwarfRead<std::vector<DwarfAbbreviationTable>>& tables);

// `range_lists` and `location_lists`: each table (or the lists of a DWARF 4 section),
// each list and its entries with their kinds, values and expressions.
void append_list_tables(Sink& sink, const DwarfRead<std::vector<DwarfListTable>>& tables, DwarfListKind kind);

// `string_offsets`: each table of .debug_str_offsets, its offsets by index and their
// strings.
void append_string_offset_tables(Sink& sink, const DwarfRead<std::vector<DwarfStringOffsetTable>>& tables);
// The units of .debug_macro or (with `macinfo`) .debug_macinfo: a header line each, then
// an entry a line, indented by the source files entered: opcode name, line, file or the
// definition's text, and what it points at (strp, strx, import).
void append_macro_units(Sink& sink, const DwarfRead<std::vector<DwarfMacroUnit>>& units, bool macinfo);

// `unit_index`: the index of a package file (.debug_cu_index, .debug_tu_index): its
// header, a line naming each column's section, then a line per used slot with its row,
// signature and each column's [offset, offset + size).
void append_unit_index(Sink& sink, const DwarfRead<DwarfUnitIndex>& index);

// `address_ranges`: each set of .debug_aranges, its header and its ranges.
void append_address_range_sets(Sink& sink, const DwarfRead<std::vector<DwarfAddressRangeSet>>& sets);

// The lines in front of the instruction at [from, to) where its source position or
// the functions it is inlined in change: "; /tmp/a.c:4:10 (square)", then
// "; inlined into main at /tmp/a.c:10:3" for each call around it.
void append_source_lines(std::string& out, const DwarfSourceIndex& index, uint64_t from, uint64_t to);

}  // namespace tessel
