// The defined symbols of a Mach-O file with the sizes its symbol table does not give:
// each runs from its address to the next symbol's in its section, or to the section's end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "macho/read/view.hpp"

namespace tessel {

struct SizedMachoSymbol {
  // 1-based, as n_sect counts.
  uint8_t section = 0;
  uint64_t address = 0;
  uint64_t size = 0;
  std::string name;
};

// In section and address order; symbols at one address share it, the first by name
// taking the size and the others 0; a symbol outside its section's addresses has 0.
std::vector<SizedMachoSymbol> sized_macho_symbols(const MachoView& macho);

}  // namespace tessel
