// What the debug sections hold, decoded into plain records: the sections handed in,
// compile units, their entries, line tables and functions, and the source positions
// of code addresses that listings show. Nothing here names the library that decodes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"

namespace tessel {

// A debug section as whoever found it names it (".debug_info" in ELF, "__debug_info"
// in Mach-O) and its bytes, decompressed or read from another file as the case may be.
struct DwarfSection {
  std::string name;
  Bytes bytes;
  // The section's bytes in the file that shows it, when they are not `bytes` (a copy
  // relocated or decompressed): what the tree's directory of the section holds.
  std::optional<Bytes> shown = std::nullopt;
};

// The units a reader reads: those of .debug_info, those of .debug_types (DWARF 4 type
// units), or the split units of a .dwo or .dwp file (.debug_info.dwo, .debug_types.dwo),
// which take their addresses, line tables and base address from the skeleton units of
// the same DWO ID among the input's .debug_info units, when the input has them.
enum class DwarfUnitSection : uint8_t { Info, Types, SplitInfo, SplitTypes };

inline bool is_split_unit_section(DwarfUnitSection section) {
  return section == DwarfUnitSection::SplitInfo || section == DwarfUnitSection::SplitTypes;
}

struct DwarfInput {
  std::vector<DwarfSection> sections;
  // What holds the bytes of sections that are not the input's own (relocated or
  // decompressed copies), for as long as they are read.
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> copies;
  // The address size of the file's machine, for sections without a unit to say it.
  uint8_t address_size = 8;
  bool big_endian = false;
  DwarfUnitSection unit_section = DwarfUnitSection::Info;
};

// The name LLVM's DWARF reader knows a debug section by ("debug_info",
// "debug_str_offsets"), from its ELF or Mach-O name; nothing for other sections.
std::optional<std::string> dwarf_section_key(std::string_view name);

// The first section of the input whose key is `key`; nothing without one.
const DwarfSection* find_dwarf_section(const DwarfInput& input, std::string_view key);

// A unit of .debug_info: its header and the name of its unit entry.
struct DwarfUnitSummary {
  uint64_t offset = 0;
  // The unit's bytes, its length field included.
  uint64_t size = 0;
  uint16_t version = 0;
  uint8_t unit_type = 0;
  uint8_t address_size = 0;
  bool dwarf64 = false;
  uint64_t abbreviations_offset = 0;
  uint16_t tag = 0;
  std::string name;
  // DW_AT_producer of the unit entry: the compiler and its options.
  std::string producer;
  // The DWO ID that pairs a skeleton unit with its split unit (in the header from DWARF 5,
  // DW_AT_GNU_dwo_id before), and a skeleton's DW_AT_dwo_name (DW_AT_GNU_dwo_name) and
  // DW_AT_comp_dir: where the split unit is.
  std::optional<uint64_t> dwo_id;
  // The signature of a type unit, and the name of the type it defines.
  std::optional<uint64_t> type_signature;
  std::string type_name;
  std::string dwo_name;
  std::string compilation_dir;
  // Where the unit's macros are (DW_AT_macros, DW_AT_GNU_macros) and its string offsets
  // begin (DW_AT_str_offsets_base; for a split unit past the header of its contribution),
  // in a package with the unit's contributions added; the size of a string offset.
  std::optional<uint64_t> macros_offset;
  std::optional<uint64_t> string_offsets_base;
  bool string_offsets_dwarf64 = false;
};

struct DwarfUnits {
  std::vector<DwarfUnitSummary> units;
  std::vector<std::string> errors;
};

struct DwarfAddressRange {
  uint64_t low = 0;
  uint64_t high = 0;
};

// One operation of a location expression; `operands` as read, `signed_operands` says
// which of them are two's complement numbers.
struct DwarfOperation {
  uint8_t opcode = 0;
  std::vector<uint64_t> operands;
  std::vector<bool> signed_operands;
  bool error = false;
};

// A location of a location list: where it applies (absent for a default entry) and
// its expression.
struct DwarfLocation {
  std::optional<DwarfAddressRange> range;
  std::vector<DwarfOperation> expression;
};

// An attribute's value, decoded as its form and attribute say.
struct DwarfValue {
  enum class Kind {
    Unsigned,     // constants, indexes, unknown classes: `number`
    Signed,       // `signed_number`
    Address,      // `number`
    String,       // `text`
    Reference,    // `number` is the entry's offset in the section; `text` its name
    Flag,         // `number` 0 or 1
    Block,        // `block`
    Expression,   // `expression` (and `block`, its bytes)
    SectionOffset,  // `number`
    Error,        // `text` says why
  };
  Kind kind = Kind::Unsigned;
  uint64_t number = 0;
  int64_t signed_number = 0;
  std::string text;
  std::vector<uint8_t> block;
  std::vector<DwarfOperation> expression;
  // Set for DW_AT_ranges and for DW_AT_low_pc/high_pc pairs: the address ranges; for
  // location lists: the locations; for decl_file and call_file: the file's name.
  std::vector<DwarfAddressRange> ranges;
  std::vector<DwarfLocation> locations;
  std::string file;
  // What stopped decoding the ranges or locations the value points at.
  std::string detail_error;
};

struct DwarfAttribute {
  uint16_t attribute = 0;
  uint16_t form = 0;
  // The value as stored (the offset, index or constant), for the raw form.
  uint64_t stored = 0;
  DwarfValue value;
};

struct DwarfEntry {
  uint64_t offset = 0;
  uint32_t depth = 0;
  uint32_t abbreviation = 0;
  uint16_t tag = 0;
  bool has_children = false;
  std::vector<DwarfAttribute> attributes;
};

enum DwarfRowFlag : uint8_t {
  ROW_IS_STMT = 1,
  ROW_BASIC_BLOCK = 2,
  ROW_PROLOGUE_END = 4,
  ROW_EPILOGUE_BEGIN = 8,
  ROW_END_SEQUENCE = 16,
};

struct DwarfLineRow {
  uint64_t address = 0;
  uint32_t line = 0;
  uint16_t column = 0;
  uint16_t file = 0;
  uint32_t discriminator = 0;
  uint8_t isa = 0;
  uint8_t flags = 0;
};

struct DwarfLineFile {
  uint64_t index = 0;
  uint64_t directory = 0;
  // The name as the table stores it, and joined to its directory and the unit's.
  std::string name;
  std::string path;
};

struct DwarfLineTable {
  bool present = false;
  uint64_t offset = 0;
  uint16_t version = 0;
  bool dwarf64 = false;
  uint8_t minimum_instruction_length = 0;
  int8_t line_base = 0;
  uint8_t line_range = 0;
  uint8_t opcode_base = 0;
  bool default_is_stmt = false;
  std::vector<std::string> directories;
  std::vector<DwarfLineFile> files;
  std::vector<DwarfLineRow> rows;
};

// A function of a unit (depth 0) or a call inlined into the one above it.
struct DwarfFunction {
  uint64_t offset = 0;
  uint32_t depth = 0;
  bool inlined = false;
  std::string name;
  std::string linkage_name;
  std::vector<DwarfAddressRange> ranges;
  std::string decl_file;
  uint64_t decl_line = 0;
  std::string call_file;
  uint64_t call_line = 0;
  uint64_t call_column = 0;
};

struct DwarfAbbreviationAttribute {
  uint64_t attribute = 0;
  uint64_t form = 0;
  // The value a DW_FORM_implicit_const attribute holds in the table.
  std::optional<int64_t> implicit_const;
};

struct DwarfAbbreviation {
  uint64_t code = 0;
  uint64_t tag = 0;
  bool has_children = false;
  std::vector<DwarfAbbreviationAttribute> attributes;
};

// The abbreviations of one table of .debug_abbrev, found at `offset`.
struct DwarfAbbreviationTable {
  uint64_t offset = 0;
  std::vector<DwarfAbbreviation> abbreviations;
};

// A set of .debug_aranges: the unit it describes and its address ranges.
struct DwarfAddressRangeSet {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool dwarf64 = false;
  uint16_t version = 0;
  uint64_t unit_offset = 0;
  uint8_t address_size = 0;
  uint8_t segment_size = 0;
  std::vector<DwarfAddressRange> ranges;
};

// An entry of a range or location list: its kind (DW_RLE_* or DW_LLE_*; DWARF 4 lists
// read as DW_RLE_offset_pair / DW_LLE_offset_pair, base_address and end_of_list), its
// values as stored and, for a location, its expression.
struct DwarfListEntry {
  uint64_t offset = 0;
  uint8_t kind = 0;
  uint64_t value0 = 0;
  uint64_t value1 = 0;
  std::optional<std::vector<DwarfOperation>> expression;
};

struct DwarfList {
  uint64_t offset = 0;
  std::vector<DwarfListEntry> entries;
};

// A table of .debug_rnglists or .debug_loclists with its header, or (`has_header`
// false) the lists of .debug_ranges or .debug_loc.
struct DwarfListTable {
  bool has_header = false;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool dwarf64 = false;
  uint16_t version = 0;
  uint8_t address_size = 0;
  uint32_t offset_entry_count = 0;
  std::vector<DwarfList> lists;
};

enum class DwarfListKind { Ranges, Locations };

// What one decoding step read and the problems it met, in the order met: `errors`
// after the records read before each stopped.
template <typename T>
struct DwarfRead {
  T value{};
  std::vector<std::string> errors;
};

}  // namespace tessel
