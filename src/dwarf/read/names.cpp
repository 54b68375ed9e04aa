/*
 * Looks DWARF numbers up in LLVM's name functions and hands their text back as standard string
 * views.
 */
#include "dwarf/read/names.hpp"

#include <llvm/BinaryFormat/Dwarf.h>

namespace tessel {
namespace {

// Copies nothing: the view points at LLVM's string literals, which last as long as the program.
std::string_view view(llvm::StringRef name) { return std::string_view(name.data(), name.size()); }

}  // namespace

std::string_view dwarf_tag_name(uint64_t tag) { return view(llvm::dwarf::TagString(static_cast<unsigned>(tag))); }

std::string_view dwarf_attribute_name(uint64_t attribute) {
  return view(llvm::dwarf::AttributeString(static_cast<unsigned>(attribute)));
}

std::string_view dwarf_form_name(uint64_t form) {
  return view(llvm::dwarf::FormEncodingString(static_cast<unsigned>(form)));
}

std::string_view dwarf_operation_name(uint64_t opcode) {
  return view(llvm::dwarf::OperationEncodingString(static_cast<unsigned>(opcode)));
}

std::string_view dwarf_unit_type_name(uint64_t type) {
  return view(llvm::dwarf::UnitTypeString(static_cast<unsigned>(type)));
}

std::string_view dwarf_list_entry_name(bool locations, uint64_t kind) {
  const auto code = static_cast<unsigned>(kind);
  // The same code differs by list: 5 is DW_LLE_default_location but DW_RLE_base_address.
  return view(locations ? llvm::dwarf::LocListEncodingString(code) : llvm::dwarf::RangeListEncodingString(code));
}

std::string_view dwarf_attribute_value_name(uint64_t attribute, uint64_t value) {
  // Checked before the casts, which would drop high bits: attribute 0x10013 would pass for 0x13,
  // DW_AT_language.
  if (attribute > UINT16_MAX || value > UINT32_MAX) return {};
  return view(llvm::dwarf::AttributeValueString(static_cast<uint16_t>(attribute), static_cast<unsigned>(value)));
}

}  // namespace tessel
