// The macro tables of .debug_macro (DWARF 5, and GNU's version 4) and .debug_macinfo
// (DWARF 2 to 4): each unit's header and its entries, one per macro defined or undefined,
// source file entered or left and table imported.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "dwarf/read/records.hpp"

namespace tessel {

// What an entry's reference is.
enum class MacroReference { None, String, StringIndex, SupplementaryString, Table, VendorConstant };

struct DwarfMacroEntry {
  uint64_t offset = 0;
  uint8_t opcode = 0;
  // Whether the entry has a line (a definition, an undefinition, a file's start).
  bool has_line = false;
  bool starts_file = false;
  bool ends_file = false;
  // The source line of a definition or of a file's inclusion.
  uint64_t line = 0;
  // The line table's file number of DW_MACRO_start_file.
  uint64_t file = 0;
  // The text of a definition ("NAME value" or "NAME(args) body") or of a vendor entry.
  std::optional<std::string> text;
  // What the entry points at instead of holding its text: a .debug_str offset, a
  // .debug_str_offsets index, the offset of an imported table, a vendor constant.
  std::optional<uint64_t> reference;
  MacroReference reference_kind = MacroReference::None;
};

struct DwarfMacroUnit {
  uint64_t offset = 0;
  // Nothing in .debug_macinfo, which has no header.
  std::optional<uint16_t> version;
  uint8_t flags = 0;
  bool dwarf64 = false;
  std::optional<uint64_t> line_offset;
  std::vector<DwarfMacroEntry> entries;
};

class DwarfReader;

// Where the strings of a macro unit's DW_MACRO_define_strx and DW_MACRO_undef_strx
// entries are named: the .debug_str_offsets contribution of the compile unit whose
// DW_AT_macros points at the macro unit (or at a unit that imports it).
struct MacroStringOffsets {
  // The offset of the contribution's first entry (its DW_AT_str_offsets_base).
  uint64_t base = 0;
  bool dwarf64 = false;
};

// Reads the units up to the first that cannot be read, with why in the errors; strings
// named by offset are looked up in `strings` (.debug_str).
DwarfRead<std::vector<DwarfMacroUnit>> read_macros(ByteReader section, StringTable strings, bool macinfo);

// Whether any entry names its string by an index into the string offsets.
bool has_string_indexes(const std::vector<DwarfMacroUnit>& units);

// The string offsets of each macro unit that a compile unit of `reader` names, by the
// macro unit's offset: its DW_AT_str_offsets_base, or the start past the header of
// .debug_str_offsets.dwo for a split unit, which has none.
std::map<uint64_t, MacroStringOffsets> macro_string_offsets(const DwarfReader& reader);

// Gives each DW_MACRO_define_strx and DW_MACRO_undef_strx entry its string, through the
// string offsets of its unit, or those of the first unit that imports it, in `offsets`
// (.debug_str_offsets) and `strings` (.debug_str); an entry whose index leads nowhere
// keeps no text.
void resolve_string_indexes(std::vector<DwarfMacroUnit>& units, const std::map<uint64_t, MacroStringOffsets>& bases,
                            ByteReader offsets, StringTable strings);

// The name of an opcode of .debug_macro ("DW_MACRO_define") or .debug_macinfo
// ("DW_MACINFO_define"); empty for one without a name.
std::string_view macro_opcode_name(uint8_t opcode, bool macinfo);

}  // namespace tessel
