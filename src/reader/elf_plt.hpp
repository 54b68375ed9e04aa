// The entries of a file's PLT sections (.plt, .plt.sec, .plt.got) named after the
// symbol each one jumps to: the entry's instructions load a GOT slot, and the dynamic
// relocation of that slot names the symbol.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "reader/elf_view.hpp"

namespace tessel {

struct PltEntry {
  uint64_t address;
  uint64_t size;
  // The symbol's name, a view into the input.
  std::string_view name;
  // The section the entry is in.
  uint64_t section;
};

// In address order within each section; entries whose slot has no named relocation
// (the PLT's own header) are left out. Machines whose PLT is not decoded give none.
std::vector<PltEntry> plt_entries(const ElfView& elf);

}  // namespace tessel
