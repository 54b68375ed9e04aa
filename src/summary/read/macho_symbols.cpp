/*
 * Derives symbol sizes from the gaps between addresses. Symbols that are defined in an existing
 * section and have a readable name are collected with size 0, sorted by section, address and name,
 * and then sized by looking ahead to the next higher address. Sizing depends on that sort, both
 * for finding the neighbour and for choosing which alias gets the bytes.
 */
#include "summary/read/macho_symbols.hpp"

#include <algorithm>
#include <tuple>

#include "macho/read/constants.hpp"

namespace tessel {

std::vector<SizedMachoSymbol> sized_macho_symbols(const MachoView& macho) {
  const ByteReader strings(macho.file.bytes(macho.strings).value_or(Bytes{}), macho.file.big_endian());
  std::vector<SizedMachoSymbol> symbols;
  for (const MachoSymbol& symbol : macho.symbols) {
    // Debugger entries reuse the type bits for other meanings, so N_STAB is tested before N_TYPE
    // is trusted to say that n_sect is valid.
    if ((symbol.n_type & N_STAB) || (symbol.n_type & N_TYPE) != N_SECT) continue;
    if (symbol.n_sect == 0 || symbol.n_sect > macho.sections.size()) continue;
    std::optional<Bytes> name = strings.c_string(symbol.n_strx);
    if (name && !name->empty()) symbols.push_back({symbol.n_sect, symbol.n_value, 0, std::string(as_text(*name))});
  }
  std::sort(symbols.begin(), symbols.end(), [](const SizedMachoSymbol& a, const SizedMachoSymbol& b) {
    return std::tie(a.section, a.address, a.name) < std::tie(b.section, b.address, b.name);
  });
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (i > 0 && symbols[i - 1].section == symbols[i].section && symbols[i - 1].address == symbols[i].address) continue;
    const MachoSection& section = macho.sections[symbols[i].section - 1];
    // A symbol outside its section's addresses (__mh_execute_header, in __text's
    // segment before it) takes none of the section.
    if (symbols[i].address < section.addr || symbols[i].address - section.addr >= section.size) continue;
    uint64_t end = section.addr + section.size;
    // Aliases at the same address are stepped over. In a section at 0x1000 of size 0x100 with a
    // and b at 0x1000 and c at 0x1040, a gets 0x40, b 0 and c 0xc0.
    for (size_t next = i + 1; next < symbols.size() && symbols[next].section == symbols[i].section; ++next) {
      if (symbols[next].address > symbols[i].address) {
        end = symbols[next].address;
        break;
      }
    }
    // If the section's address plus size wraps around, end can fall below the symbol; the test
    // then gives 0 where the subtraction would give a huge size.
    symbols[i].size = end > symbols[i].address ? end - symbols[i].address : 0;
  }
  return symbols;
}

}  // namespace tessel
