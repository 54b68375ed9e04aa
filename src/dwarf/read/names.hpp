// The names of DWARF's numbers as the standard spells them ("DW_TAG_subprogram",
// "DW_AT_name", "DW_FORM_strp", "DW_OP_fbreg", "DW_LANG_C11"); empty for a number
// without a name.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessel {

std::string_view dwarf_tag_name(uint64_t tag);
std::string_view dwarf_attribute_name(uint64_t attribute);
std::string_view dwarf_form_name(uint64_t form);
std::string_view dwarf_operation_name(uint64_t opcode);
std::string_view dwarf_unit_type_name(uint64_t type);
// DW_RLE_* and DW_LLE_* names of list entry kinds.
std::string_view dwarf_list_entry_name(bool locations, uint64_t kind);
// The name of an attribute's value where the attribute's values are named
// (DW_AT_language, DW_AT_encoding, DW_AT_inline, DW_AT_accessibility, …).
std::string_view dwarf_attribute_value_name(uint64_t attribute, uint64_t value);

}  // namespace tessel
