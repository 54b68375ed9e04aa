// The texts of segment and section fields: names, flags, protections, section
// headers and C-string sections. `symbolic` picks names over plain numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "macho/read/view.hpp"

namespace tessel {

// A fixed-size name field (segname, sectname): the bytes up to the first NUL, or all
// of them, as their longest valid UTF-8 prefix.
std::string name_field_text(Bytes field);
// The name of a section's type (S_REGULAR ...) and of its attributes, from its flags.
std::string section_type_name(uint32_t flags);
std::vector<std::string> section_attribute_names(uint32_t flags);
std::string section_flags_text(uint32_t flags, bool symbolic);
std::string segment_flags_text(uint32_t flags, bool symbolic);
std::string protection_text(uint32_t protection, bool symbolic);

// The section header text; `is64` adds the reserved3 line of the 64-bit layout.
std::string section_text(const MachoSection& section, bool is64, bool symbolic);
// The strings of a C-string section, one per line: the parts between NUL bytes (the
// part after the last NUL included, even when empty), each cut to valid UTF-8.
std::string cstring_list_text(Bytes contents);

}  // namespace tessel
