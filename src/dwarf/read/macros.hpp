// The macro tables of .debug_macro (DWARF 5, and GNU's version 4) and .debug_macinfo
// (DWARF 2 to 4): each unit's header and its entries, one per macro defined or undefined,
// source file entered or left and table imported.
#pragma once

#include <cstdint>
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

// Reads the units up to the first that cannot be read, with why in the errors; strings
// named by offset are looked up in `strings` (.debug_str).
DwarfRead<std::vector<DwarfMacroUnit>> read_macros(ByteReader section, StringTable strings, bool macinfo);

// The name of an opcode of .debug_macro ("DW_MACRO_define") or .debug_macinfo
// ("DW_MACINFO_define"); empty for one without a name.
std::string_view macro_opcode_name(uint8_t opcode, bool macinfo);

}  // namespace tessel
