// The names of a file's function symbols by address, for texts that show what an
// address holds (the pointer arrays).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "elf/read/view.hpp"

namespace tessel {

class ElfFunctionNames {
 public:
  ElfFunctionNames() = default;
  // The defined STT_FUNC symbols of .symtab and .dynsym; built once, in time n log n.
  explicit ElfFunctionNames(const ElfView& elf);

  // The name of a function at `address`: .symtab's first, else .dynsym's first.
  std::optional<std::string_view> at(uint64_t address) const;

 private:
  // Sorted by address; at one address .symtab's names come before .dynsym's.
  std::vector<std::pair<uint64_t, std::string_view>> names_;
};

}  // namespace tessel
