// Demangled forms of the names compilers write: Itanium C++ (`_Z…`), Rust legacy and v0
// (`_ZN…17h<hash>E`, `_R…`) and D (`_D…`). Mach-O names carry one extra leading
// underscore, which is dropped before demangling.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/sink.hpp"

namespace tessel {

// The demangled form of `name`, or nothing when it is no mangled name (a plain C name, say).
// A suffix the compiler or linker appends (`.cold`, `.isra.0`, `@plt`, `@@GLIBC_2.2.5`) is
// kept after the demangled form.
std::optional<std::string> demangled(std::string_view name);

// `demangled(name)` or `name` itself.
std::string demangled_or_same(std::string_view name);
// Appends `demangled_or_same(name)`, copying nothing for a name that is not mangled.
void append_demangled_or_same(std::string& out, std::string_view name);

// The name of entry `index` of a symbol table, or nothing when it has none to show.
using SymbolNameAt = std::function<std::optional<Bytes>(uint64_t index)>;

// The `demangled` text beside a symbol table of `count` entries: under a heading, one
// row for each name that demangles, with the entry's number, the name as a column field
// and its demangled form, which runs to the end of the row. No line end after the last;
// empty when no name demangles.
void append_demangled_names(Sink& sink, uint64_t count, const SymbolNameAt& name_at);

}  // namespace tessel
