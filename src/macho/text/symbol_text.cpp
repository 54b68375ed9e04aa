/*
 * Formats one symbol table entry as labelled lines, with the type byte spelled out by
 * symbol_type_text in symbolic mode.
 */
#include "macho/text/symbol_text.hpp"

#include <vector>

#include "macho/read/constants.hpp"
#include "macho/text/constant_names.hpp"
#include "macho/text/text_layout.hpp"

namespace tessel {

std::string symbol_type_text(uint8_t n_type) {
  // Any debugging bit makes the whole byte a stab code, so this test must come before the type and
  // visibility masks are applied.
  if (n_type & N_STAB) return "N_STAB";
  auto type = find_name(SYMBOL_TYPE_NAMES, n_type & N_TYPE);
  if (!type) return "unsupported?";
  std::vector<std::string> words{std::string(*type)};
  if (n_type & N_PEXT) words.emplace_back("N_PEXT");
  if (n_type & N_EXT) words.emplace_back("N_EXT");
  return join(words, " ");
}

std::optional<std::string> nlist_text(const MachoSymbol& symbol, std::string_view n_sect_text,
                                      const StringTable& strings, bool symbolic) {
  std::string strx = dec(symbol.n_strx);
  std::string type = dec(symbol.n_type);
  if (symbolic) {
    const std::optional<Bytes> name = strings.at(symbol.n_strx);
    // An unreadable name gives up the whole entry, so no partial text is returned. Numeric mode
    // skips the lookup and prints such an entry by its offset.
    if (!name) return std::nullopt;
    strx = column_name(*name);
    type = symbol_type_text(symbol.n_type);
  }
  return labelled_lines({
      {"n_strx  ", strx},
      {"n_type  ", type},
      {"n_sect  ", std::string(n_sect_text)},
      {"n_desc  ", dec(symbol.n_desc)},
      {"n_value ", dec(symbol.n_value)},
  });
}

}  // namespace tessel
