// Where a linked file reaches the symbols of other files: the entries of its PLT
// sections (.plt, .plt.sec, .plt.got) and the slots of its GOT, named after the symbol
// the dynamic relocation of each slot names. A PLT entry's instructions load its slot.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "elf/read/view.hpp"

namespace tessel {

struct PltEntry {
  uint64_t address;
  uint64_t size;
  // The symbol's name, a view into the input.
  std::string_view name;
  // The section the entry is in.
  uint64_t section;
};

struct GotSlot {
  uint64_t address;
  std::string_view name;
};

struct ElfImports {
  // In address order within each section; entries whose slot has no named relocation
  // (the PLT's own header) are left out. Machines whose PLT is not decoded give none.
  std::vector<PltEntry> plt;
  // The named slots of .got and .got.plt, ascending.
  std::vector<GotSlot> got;
};

ElfImports elf_imports(const ElfView& elf);

}  // namespace tessel
