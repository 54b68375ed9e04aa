/*
 * Sorts the names an image links by into LinkNames: imported and defined from its symbol table,
 * needed from its dylib load commands.
 */
#include "macho/read/link_names.hpp"

#include "macho/read/constants.hpp"

namespace tessel {

void add_macho_link_names(const MachoView& macho, LinkNames& names) {
  const StringTable strings(macho.file.bytes(macho.strings).value_or(Bytes{}));
  for (const MachoSymbol& symbol : macho.symbols) {
    // A stab uses the bits of n_type for its debug kind, so N_EXT and N_TYPE mean something only
    // once stabs are ruled out.
    if ((symbol.n_type & N_STAB) != 0 || (symbol.n_type & N_EXT) == 0) continue;
    std::optional<Bytes> name = strings.at(symbol.n_strx);
    add_link_name((symbol.n_type & N_TYPE) == N_UNDF ? names.imported : names.defined, name);
  }
  for (const LoadCommandRef& command : macho.load_commands.commands) {
    const auto* dylib = std::get_if<DylibCommand>(&command.record);
    if (dylib != nullptr && is_dylib_load(command.cmd)) add_link_name(names.needed, dylib->name.bytes);
  }
}

}  // namespace tessel
