// Tables that give names to the numeric values and flag bits of a file format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessel {

struct NamedValue {
  uint64_t value;
  std::string_view name;
};

using NameTable = std::span<const NamedValue>;

inline std::optional<std::string_view> find_name(NameTable table, uint64_t value) {
  for (const NamedValue& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return std::nullopt;
}

// Appends the name of every flag of `table` that has a bit set in `flags`, in table
// order, and returns the bits that no entry named.
inline uint64_t collect_flag_names(NameTable table, uint64_t flags, std::vector<std::string>& words) {
  for (const NamedValue& flag : table) {
    if ((flags & flag.value) == 0) continue;
    words.emplace_back(flag.name);
    flags &= ~flag.value;
  }
  return flags;
}

}  // namespace tessel
