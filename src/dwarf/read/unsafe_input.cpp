#include "dwarf/read/unsafe_input.hpp"

#include <unordered_map>
#include <vector>

#include "base/text.hpp"
#include "dwarf/read/unit_index.hpp"

namespace tessel {
namespace {

constexpr uint64_t DWARF64_ESCAPE = 0xffffffff;
// Bounds the entry formats a header may declare, so a flipped count costs nothing.
constexpr uint64_t MAX_FORMATS = 256;

// Skips a field of `form`; false for a form a line table header may not hold.
bool skip_field(Cursor& cursor, uint64_t form, bool dwarf64) {
  switch (form) {
    case 0x08: {  // DW_FORM_string
      while (cursor.ok() && cursor.u8() != 0) {
      }
      return true;
    }
    case 0x0e:    // DW_FORM_strp
    case 0x17:    // DW_FORM_sec_offset
    case 0x1f:    // DW_FORM_line_strp
    case 0x1d: cursor.word(dwarf64); return true;  // DW_FORM_strp_sup
    case 0x0b:    // DW_FORM_data1
    case 0x25: cursor.u8(); return true;   // DW_FORM_strx1
    case 0x05:    // DW_FORM_data2
    case 0x26: cursor.u16(); return true;  // DW_FORM_strx2
    case 0x27: cursor.bytes(3); return true;  // DW_FORM_strx3
    case 0x06:    // DW_FORM_data4
    case 0x28: cursor.u32(); return true;  // DW_FORM_strx4
    case 0x07: cursor.u64(); return true;  // DW_FORM_data8
    case 0x1e: cursor.bytes(16); return true;  // DW_FORM_data16
    case 0x0f:    // DW_FORM_udata
    case 0x1a: cursor.uleb128(); return true;  // DW_FORM_strx
    case 0x0d: cursor.sleb128(); return true;  // DW_FORM_sdata
    case 0x09: cursor.bytes(cursor.uleb128()); return true;  // DW_FORM_block
    case 0x0a: cursor.bytes(cursor.u8()); return true;  // DW_FORM_block1
    case 0x03: cursor.bytes(cursor.u16()); return true;  // DW_FORM_block2
    case 0x04: cursor.bytes(cursor.u32()); return true;  // DW_FORM_block4
  }
  return false;
}

// Reads an entry format and the entries it describes; the message for a form it cannot
// skip.
std::optional<std::string> check_entries(Cursor& cursor, bool dwarf64, const char* what) {
  const uint64_t format_count = cursor.u8();
  std::vector<uint64_t> forms;
  for (uint64_t i = 0; i < format_count && cursor.ok() && i < MAX_FORMATS; ++i) {
    cursor.uleb128();
    forms.push_back(cursor.uleb128());
  }
  const uint64_t count = cursor.uleb128();
  for (uint64_t entry = 0; entry < count && cursor.ok(); ++entry) {
    const uint64_t before = cursor.offset();
    for (uint64_t form : forms) {
      if (!skip_field(cursor, form, dwarf64)) {
        return std::string("the ") + what + " entries of the line table have the unknown form " + hex(form);
      }
    }
    // Entries without fields take no bytes; there is nothing more to check.
    if (cursor.offset() == before) break;
  }
  return std::nullopt;
}

constexpr uint64_t DW_FORM_INDIRECT = 0x16;
constexpr uint64_t DW_FORM_IMPLICIT_CONST = 0x21;
// How many DW_FORM_indirect a field may chain before it names its form.
constexpr int MAX_INDIRECTIONS = 4;

// The forms of each abbreviation, by code.
using AbbreviationForms = std::unordered_map<uint64_t, std::vector<uint64_t>>;

std::optional<std::string> read_abbreviations(ByteReader section, uint64_t offset, AbbreviationForms& table) {
  Cursor cursor(section, offset);
  // Every declaration and attribute takes at least a byte, so the loops end with the section.
  while (cursor.ok() && offset < section.size()) {
    const uint64_t code = cursor.uleb128();
    if (code == 0 && cursor.ok()) return std::nullopt;
    cursor.uleb128();
    cursor.u8();
    std::vector<uint64_t>& forms = table[code];
    while (cursor.ok()) {
      const uint64_t attribute = cursor.uleb128();
      const uint64_t form = cursor.uleb128();
      if (attribute == 0 && form == 0) break;
      if (attribute == 0 || form == 0) return "abbreviation " + dec(code) + " has an attribute without a form";
      if (form == DW_FORM_IMPLICIT_CONST) cursor.sleb128();
      forms.push_back(form);
    }
  }
  return "the abbreviation table at " + hex(offset) + " runs past the end of .debug_abbrev";
}

// Skips a field of an entry; false for a form that does not exist.
bool skip_entry_field(Cursor& cursor, uint64_t form, const UnitShape& shape) {
  for (int indirections = 0; form == DW_FORM_INDIRECT; ++indirections) {
    if (indirections == MAX_INDIRECTIONS) return false;
    form = cursor.uleb128();
  }
  switch (form) {
    case 0x01: cursor.bytes(shape.address_size); return true;  // DW_FORM_addr
    case 0x10: cursor.bytes(shape.version <= 2 ? shape.address_size : shape.dwarf64 ? 8 : 4); return true;
    case 0x0c:                                                 // DW_FORM_flag
    case 0x11:                                                 // DW_FORM_ref1
    case 0x29: cursor.u8(); return true;                       // DW_FORM_addrx1
    case 0x12:                                                 // DW_FORM_ref2
    case 0x2a: cursor.u16(); return true;                      // DW_FORM_addrx2
    case 0x2b: cursor.bytes(3); return true;                   // DW_FORM_addrx3
    case 0x13:                                                 // DW_FORM_ref4
    case 0x1c:                                                 // DW_FORM_ref_sup4
    case 0x2c: cursor.u32(); return true;                      // DW_FORM_addrx4
    case 0x14:                                                 // DW_FORM_ref8
    case 0x20:                                                 // DW_FORM_ref_sig8
    case 0x24: cursor.u64(); return true;                      // DW_FORM_ref_sup8
    case 0x15:                                                 // DW_FORM_ref_udata
    case 0x1b:                                                 // DW_FORM_addrx
    case 0x22:                                                 // DW_FORM_loclistx
    case 0x23:                                                 // DW_FORM_rnglistx
    case 0x1f01:                                               // DW_FORM_GNU_addr_index
    case 0x1f02: cursor.uleb128(); return true;                // DW_FORM_GNU_str_index
    case 0x18: cursor.bytes(cursor.uleb128()); return true;    // DW_FORM_exprloc
    case 0x19:                                                 // DW_FORM_flag_present
    case DW_FORM_IMPLICIT_CONST: return true;
    case 0x1f20:                                               // DW_FORM_GNU_ref_alt
    case 0x1f21: cursor.word(shape.dwarf64); return true;      // DW_FORM_GNU_strp_alt
  }
  return skip_field(cursor, form, shape.dwarf64);
}

}  // namespace

std::optional<std::string> unsafe_entries(ByteReader info, uint64_t first_entry, uint64_t unit_end,
                                          ByteReader abbreviations, uint64_t abbreviations_offset, UnitShape shape,
                                          uint64_t max_entries) {
  AbbreviationForms table;
  if (auto problem = read_abbreviations(abbreviations, abbreviations_offset, table)) return problem;
  auto unit = info.sub(0, std::min<uint64_t>(unit_end, info.size()));
  if (!unit) return std::nullopt;
  Cursor cursor(*unit, first_entry);
  for (uint64_t entries = 0; entries < max_entries && cursor.ok() && cursor.offset() < unit->size(); ++entries) {
    const uint64_t offset = cursor.offset();
    const uint64_t code = cursor.uleb128();
    if (code == 0) continue;
    auto abbreviation = table.find(code);
    if (abbreviation == table.end()) return std::nullopt;
    for (uint64_t form : abbreviation->second) {
      if (!skip_entry_field(cursor, form, shape)) return std::nullopt;
    }
    if (!cursor.ok()) return "the entry at " + hex(offset) + " runs past the end of its unit";
  }
  return std::nullopt;
}

std::optional<std::string> unsafe_location_list(ByteReader section, uint64_t offset, uint8_t address_size) {
  Cursor cursor(section, offset);
  // Every entry takes at least its kind's byte, so the loop ends with the section.
  while (cursor.ok()) {
    const uint64_t entry = cursor.offset();
    bool has_expression = true;
    switch (cursor.u8()) {
      case 0x00: return std::nullopt;  // DW_LLE_end_of_list
      case 0x01: cursor.uleb128(); has_expression = false; break;  // DW_LLE_base_addressx
      case 0x02:                                                   // DW_LLE_startx_endx
      case 0x03:                                                   // DW_LLE_startx_length
      case 0x04: cursor.uleb128(); cursor.uleb128(); break;        // DW_LLE_offset_pair
      case 0x05: break;                                            // DW_LLE_default_location
      case 0x06: cursor.bytes(address_size); has_expression = false; break;  // DW_LLE_base_address
      case 0x07: cursor.bytes(2 * uint64_t{address_size}); break;  // DW_LLE_start_end
      case 0x08: cursor.bytes(address_size); cursor.uleb128(); break;  // DW_LLE_start_length
      default: return std::nullopt;
    }
    if (!has_expression) continue;
    const uint64_t length = cursor.uleb128();
    if (cursor.ok() && !section.contains(cursor.offset(), length)) {
      return "the location list entry at " + hex(entry) + " has an expression longer than its section";
    }
    cursor.bytes(length);
  }
  return std::nullopt;
}

std::optional<std::string> unsafe_line_header(ByteReader section, uint64_t offset) {
  Cursor cursor(section, offset);
  const bool dwarf64 = cursor.u32() == DWARF64_ESCAPE;
  if (dwarf64) cursor.u64();
  if (cursor.u16() != 5) return std::nullopt;
  // Address and segment selector sizes, header_length, the five fields of the
  // program's parameters, then the lengths of the standard opcodes.
  cursor.u8();
  cursor.u8();
  cursor.word(dwarf64);
  cursor.bytes(5);
  const uint8_t opcode_base = cursor.u8();
  cursor.bytes(opcode_base > 0 ? opcode_base - 1 : 0);
  if (auto problem = check_entries(cursor, dwarf64, "directory")) return problem;
  return check_entries(cursor, dwarf64, "file");
}

std::optional<std::string> unsafe_unit_index(ByteReader section) {
  const DwarfRead<DwarfUnitIndex> index = read_unit_index(section);
  if (!index.errors.empty()) return index.errors.front();
  std::vector<bool> named(index.value.units, false);
  for (const DwarfUnitIndexRow& row : index.value.rows) named[row.row - 1] = true;
  for (uint32_t row = 0; row < index.value.units; ++row) {
    if (!named[row]) return "no slot names row " + dec(row + 1);
  }
  return std::nullopt;
}

}  // namespace tessel
