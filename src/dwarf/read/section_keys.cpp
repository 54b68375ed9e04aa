/*
 * Turns ELF-style names (.debug_info) and Mach-O names (__debug_info) into one key, debug_info, so
 * that a section is found by the same key in either format.
 */
#include <array>
#include <utility>

#include "dwarf/read/records.hpp"

namespace tessel {
namespace {

// Mach-O section names hold at most 16 bytes, so the longer names come cut short.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> MACHO_SHORT_NAMES = {{
    {"debug_str_offs", "debug_str_offsets"},
    {"debug_gnu_pubn", "debug_gnu_pubnames"},
}};

}  // namespace

std::optional<std::string> dwarf_section_key(std::string_view name) {
  std::string_view key;
  if (name.starts_with(".debug_")) {
    key = name.substr(1);
  } else if (name.starts_with("__debug_")) {
    key = name.substr(2);
  } else {
    return std::nullopt;
  }
  for (auto [cut, full] : MACHO_SHORT_NAMES) {
    // Only names with the Mach-O prefix are widened: __debug_str_offs gives debug_str_offsets,
    // while .debug_str_offs keeps its key.
    if (key == cut && name.starts_with("__")) return std::string(full);
  }
  return std::string(key);
}

const DwarfSection* find_dwarf_section(const DwarfInput& input, std::string_view key) {
  for (const DwarfSection& section : input.sections) {
    // A name without a key gives nullopt, which equals no key; the first match wins.
    if (dwarf_section_key(section.name) == key) return &section;
  }
  return nullptr;
}

}  // namespace tessel
