// Layout helpers shared by the Mach-O texts: labelled lines, fixed-width hex and
// names looked up with a fallback.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/named_values.hpp"
#include "base/text.hpp"

namespace tessel {

inline std::string name_or(NameTable table, uint32_t value, std::string_view fallback) {
  return std::string(find_name(table, value).value_or(fallback));
}

using LabelledLine = std::pair<std::string_view, std::string>;

// Each label (already right-aligned) followed by its value and a newline.
inline std::string labelled_lines(std::initializer_list<LabelledLine> lines) {
  std::string out;
  for (const auto& [label, value] : lines) {
    out.append(label);
    out.append(value);
    out.push_back('\n');
  }
  return out;
}

inline std::string hex16(uint64_t value) { return hex_padded(value, 16); }

}  // namespace tessel
