/*
 * Reads preprocessor macro records in two encodings, chosen by `macinfo`: the older one without
 * unit headers and the DWARF 5 style one with them. read_macros walks the section unit by unit and
 * fills in texts that are inline or at a string offset. Texts given by index need a base from the
 * compile units, so they wait for a second pass: macro_string_offsets collects the bases, and
 * resolve_string_indexes spreads them over imports and looks the texts up.
 */
#include "dwarf/read/macros.hpp"

#include <array>
#include <deque>

#include "base/text.hpp"
#include "dwarf/read/reader.hpp"

namespace tessel {
namespace {

// Opcodes 0 to 4 mean the same in both encodings, which lets read_operands treat them before it
// looks at `macinfo`.
constexpr uint8_t MACRO_END = 0;
constexpr uint8_t MACRO_DEFINE = 1;
constexpr uint8_t MACRO_UNDEF = 2;
constexpr uint8_t MACRO_START_FILE = 3;
constexpr uint8_t MACRO_END_FILE = 4;
constexpr uint8_t MACRO_DEFINE_STRP = 5;
constexpr uint8_t MACRO_UNDEF_STRP = 6;
constexpr uint8_t MACRO_IMPORT = 7;
constexpr uint8_t MACRO_DEFINE_SUP = 8;
constexpr uint8_t MACRO_UNDEF_SUP = 9;
constexpr uint8_t MACRO_IMPORT_SUP = 0xa;
constexpr uint8_t MACRO_DEFINE_STRX = 0xb;
constexpr uint8_t MACRO_UNDEF_STRX = 0xc;
constexpr uint8_t MACINFO_VENDOR_EXT = 0xff;

// Bits of the flags byte in a unit's header.
constexpr uint8_t OFFSET_SIZE_FLAG = 0x1;
constexpr uint8_t LINE_OFFSET_FLAG = 0x2;
constexpr uint8_t OPERANDS_TABLE_FLAG = 0x4;

// Indexed by opcode, so the order must follow the constants above. Slot 0 is empty because a zero
// byte ends a unit and is never stored as an entry.
constexpr std::array<std::string_view, 13> MACRO_NAMES = {
    "",
    "DW_MACRO_define",
    "DW_MACRO_undef",
    "DW_MACRO_start_file",
    "DW_MACRO_end_file",
    "DW_MACRO_define_strp",
    "DW_MACRO_undef_strp",
    "DW_MACRO_import",
    "DW_MACRO_define_sup",
    "DW_MACRO_undef_sup",
    "DW_MACRO_import_sup",
    "DW_MACRO_define_strx",
    "DW_MACRO_undef_strx",
};
constexpr std::array<std::string_view, 5> MACINFO_NAMES = {
    "", "DW_MACINFO_define", "DW_MACINFO_undef", "DW_MACINFO_start_file", "DW_MACINFO_end_file",
};

// Reads a null-terminated string at the cursor and moves past its null byte: "AB" at offset 10
// leaves the cursor at 13. When no string is found, the cursor stays where it was.
std::optional<std::string> c_string_at(Cursor& cursor, const ByteReader& section) {
  std::optional<Bytes> text = section.c_string(cursor.offset());
  if (!text) return std::nullopt;
  cursor.seek(cursor.offset() + text->size() + 1);
  return utf8_prefix(*text);
}

// One entry's operands after its opcode; false when they cannot be read (or the opcode
// has none known), which ends the unit.
bool read_operands(Cursor& cursor, const ByteReader& section, const StringTable& strings, bool macinfo,
                   bool dwarf64, DwarfMacroEntry& entry) {
  switch (entry.opcode) {
    case MACRO_DEFINE:
    case MACRO_UNDEF:
      entry.has_line = true;
      entry.line = cursor.uleb128();
      entry.text = c_string_at(cursor, section);
      return cursor.ok() && entry.text.has_value();
    case MACRO_START_FILE:
      entry.has_line = entry.starts_file = true;
      entry.line = cursor.uleb128();
      entry.file = cursor.uleb128();
      return cursor.ok();
    case MACRO_END_FILE:
      entry.ends_file = true;
      return true;
  }
  // Both ways out of this block return, so opcodes 5 to 0xc are never read with the newer meanings
  // in a macinfo section.
  if (macinfo) {
    if (entry.opcode != MACINFO_VENDOR_EXT) return false;
    entry.reference = cursor.uleb128();
    entry.reference_kind = MacroReference::VendorConstant;
    entry.text = c_string_at(cursor, section);
    return cursor.ok() && entry.text.has_value();
  }
  switch (entry.opcode) {
    case MACRO_DEFINE_STRP:
    case MACRO_UNDEF_STRP:
    case MACRO_DEFINE_SUP:
    case MACRO_UNDEF_SUP: {
      const bool local = entry.opcode == MACRO_DEFINE_STRP || entry.opcode == MACRO_UNDEF_STRP;
      entry.has_line = true;
      entry.line = cursor.uleb128();
      entry.reference = cursor.word(dwarf64);
      entry.reference_kind = local ? MacroReference::String : MacroReference::SupplementaryString;
      // Only a local offset can be looked up here; a supplementary one refers to another file's
      // strings. An entry without text still counts as read, since its operands were consumed and
      // the next entry can be found.
      if (std::optional<Bytes> text = local ? strings.at(*entry.reference) : std::nullopt) entry.text = utf8_prefix(*text);
      return cursor.ok();
    }
    case MACRO_DEFINE_STRX:
    case MACRO_UNDEF_STRX:
      entry.has_line = true;
      entry.line = cursor.uleb128();
      // The index is kept without text until resolve_string_indexes runs.
      entry.reference = cursor.uleb128();
      entry.reference_kind = MacroReference::StringIndex;
      return cursor.ok();
    case MACRO_IMPORT:
    case MACRO_IMPORT_SUP:
      entry.reference = cursor.word(dwarf64);
      entry.reference_kind = MacroReference::Table;
      return cursor.ok();
  }
  // An unknown opcode has operands of unknown size, so nothing after it could be located.
  return false;
}

// The header of a .debug_macro unit; false (with the error) when it cannot be read.
bool read_header(Cursor& cursor, DwarfMacroUnit& unit, std::vector<std::string>& errors) {
  unit.version = cursor.u16();
  unit.flags = cursor.u8();
  // Has to be set before the line offset is read, since it decides whether that field takes 4 or 8
  // bytes.
  unit.dwarf64 = (unit.flags & OFFSET_SIZE_FLAG) != 0;
  if (unit.flags & LINE_OFFSET_FLAG) unit.line_offset = cursor.word(unit.dwarf64);
  if (!cursor.ok()) {
    errors.push_back("the unit at " + hex(unit.offset) + " has no readable header");
    return false;
  }
  if (*unit.version != 4 && *unit.version != 5) {
    errors.push_back("the unit at " + hex(unit.offset) + " has version " + dec(*unit.version) + ", not 4 or 5");
    return false;
  }
  // The table would lie between the header and the entries; reading on would take its bytes for
  // opcodes.
  if (unit.flags & OPERANDS_TABLE_FLAG) {
    errors.push_back("the unit at " + hex(unit.offset) + " has an opcode operands table, which is not read");
    return false;
  }
  return true;
}

// The string offsets of each unit, and of the units imported from it that no compile
// unit names; each unit is given them once, so the walk ends with the units.
std::map<uint64_t, MacroStringOffsets> with_imported_units(const std::vector<DwarfMacroUnit>& units,
                                                           std::map<uint64_t, MacroStringOffsets> bases) {
  std::map<uint64_t, const DwarfMacroUnit*> by_offset;
  for (const DwarfMacroUnit& unit : units) by_offset.emplace(unit.offset, &unit);
  std::deque<uint64_t> given;
  for (const auto& [offset, base] : bases) given.push_back(offset);
  // Works through a queue of units that have a base. If the unit at 0 imports 0x40 and 0x40
  // imports 0, then 0x40 gets the base and is queued, while 0 already has one and is not queued
  // again. A base from a compile unit is in the map from the start, so an import never replaces
  // it; among several importers the first one handled wins.
  for (; !given.empty(); given.pop_front()) {
    auto unit = by_offset.find(given.front());
    // An import may name an offset where no unit was read.
    if (unit == by_offset.end()) continue;
    const MacroStringOffsets base = bases.at(given.front());
    for (const DwarfMacroEntry& entry : unit->second->entries) {
      if (entry.reference_kind != MacroReference::Table || !entry.reference) continue;
      if (bases.emplace(*entry.reference, base).second) given.push_back(*entry.reference);
    }
  }
  return bases;
}

std::optional<std::string> indexed_string(const MacroStringOffsets& base, uint64_t index, ByteReader offsets,
                                          StringTable strings) {
  const uint64_t width = base.dwarf64 ? 8 : 4;
  // Keeps the sum below from wrapping around. With base 8 and 4-byte offsets, index 3 gives
  // position 20.
  if (index > (UINT64_MAX - base.base) / width) return std::nullopt;
  const uint64_t at = base.base + index * width;
  std::optional<uint64_t> offset = offsets.u64(at);
  // The 32-bit form replaces the wider read, even where that one found too few bytes left.
  if (!base.dwarf64) offset = offsets.u32(at);
  std::optional<Bytes> text = offset ? strings.at(*offset) : std::nullopt;
  if (!text) return std::nullopt;
  return utf8_prefix(*text);
}

}  // namespace

// Tells whether resolve_string_indexes has any work to do on these units.
bool has_string_indexes(const std::vector<DwarfMacroUnit>& units) {
  for (const DwarfMacroUnit& unit : units) {
    for (const DwarfMacroEntry& entry : unit.entries) {
      if (entry.reference_kind == MacroReference::StringIndex) return true;
    }
  }
  return false;
}

std::map<uint64_t, MacroStringOffsets> macro_string_offsets(const DwarfReader& reader) {
  std::map<uint64_t, MacroStringOffsets> bases;
  for (const DwarfUnitSummary& unit : reader.units().units) {
    // A base is of use only with the macro unit it belongs to, so both must be present. When
    // compile units share a macro unit, emplace keeps the first one's base.
    if (!unit.macros_offset || !unit.string_offsets_base) continue;
    bases.emplace(*unit.macros_offset, MacroStringOffsets{*unit.string_offsets_base, unit.string_offsets_dwarf64});
  }
  return bases;
}

void resolve_string_indexes(std::vector<DwarfMacroUnit>& units, const std::map<uint64_t, MacroStringOffsets>& bases,
                            ByteReader offsets, StringTable strings) {
  // Needs the units with their entries already read, since imports are found among the entries.
  const std::map<uint64_t, MacroStringOffsets> all = with_imported_units(units, bases);
  for (DwarfMacroUnit& unit : units) {
    auto base = all.find(unit.offset);
    // Without a base the indexes of this unit mean nothing, so its entries keep the index and no
    // text.
    if (base == all.end()) continue;
    for (DwarfMacroEntry& entry : unit.entries) {
      if (entry.reference_kind != MacroReference::StringIndex || !entry.reference) continue;
      entry.text = indexed_string(base->second, *entry.reference, offsets, strings);
    }
  }
}

// Opcodes beyond the table of their encoding give an empty name.
std::string_view macro_opcode_name(uint8_t opcode, bool macinfo) {
  if (macinfo) return opcode == MACINFO_VENDOR_EXT ? "DW_MACINFO_vendor_ext" : opcode < MACINFO_NAMES.size() ? MACINFO_NAMES[opcode] : "";
  return opcode < MACRO_NAMES.size() ? MACRO_NAMES[opcode] : "";
}

DwarfRead<std::vector<DwarfMacroUnit>> read_macros(ByteReader section, StringTable strings, bool macinfo) {
  DwarfRead<std::vector<DwarfMacroUnit>> read;
  Cursor cursor(section, 0);
  // Every entry reads at least its opcode byte, so the walk ends with the section.
  while (cursor.ok() && cursor.offset() < section.size()) {
    DwarfMacroUnit unit;
    unit.offset = cursor.offset();
    // A unit whose header fails is not stored, unlike one that fails among its entries, which
    // keeps those read before the fault. The older encoding has no header, so its first byte is
    // already an opcode.
    if (!macinfo && !read_header(cursor, unit, read.errors)) break;
    // Set only by a closing zero byte; both error exits leave it false, which is how the outer
    // loop tells them apart.
    bool ended = false;
    while (!ended) {
      DwarfMacroEntry entry;
      entry.offset = cursor.offset();
      entry.opcode = cursor.u8();
      if (!cursor.ok()) {
        read.errors.push_back("the unit at " + hex(unit.offset) + " runs past the end of the section");
        break;
      }
      if (entry.opcode == MACRO_END) {
        ended = true;
        break;
      }
      if (!read_operands(cursor, section, strings, macinfo, unit.dwarf64, entry)) {
        read.errors.push_back("the entry at " + hex(entry.offset) + " (opcode " + hex(entry.opcode) +
                              ") cannot be read");
        break;
      }
      unit.entries.push_back(std::move(entry));
    }
    read.value.push_back(std::move(unit));
    // The next unit starts right after the closing zero byte, so without one there is no known
    // place to go on from.
    if (!ended) break;
  }
  return read;
}

}  // namespace tessel
