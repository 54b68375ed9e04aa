// The texts of Mach-O symbol table entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_reader.hpp"
#include "macho/read/view.hpp"

namespace tessel {

std::string symbol_type_text(uint8_t n_type);

// The five-line text of one symbol table entry. `n_sect_text` is the n_sect value
// as the caller shows it in this mode. Numeric mode never reads `strings`; symbolic
// mode gives nothing when the symbol's name cannot be read.
std::optional<std::string> nlist_text(const MachoSymbol& symbol, std::string_view n_sect_text,
                                      const StringTable& strings, bool symbolic);

}  // namespace tessel
