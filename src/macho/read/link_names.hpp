// The names a thin Mach-O file links by.
#pragma once

#include "base/link_names.hpp"
#include "macho/read/view.hpp"

namespace tessel {

// The external symbols of the symbol table, defined or undefined, and the dylibs the
// load commands name.
void add_macho_link_names(const MachoView& macho, LinkNames& names);

}  // namespace tessel
