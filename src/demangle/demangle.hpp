// Demangled forms of the names compilers write: Itanium C++ (`_Z…`), Rust legacy and v0
// (`_ZN…17h<hash>E`, `_R…`) and D (`_D…`). Mach-O names carry one extra leading
// underscore, which is dropped before demangling.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessel {

// The demangled form of `name`, or nothing when it is no mangled name (a plain C name, say).
// A suffix the compiler or linker appends (`.cold`, `.isra.0`, `@plt`, `@@GLIBC_2.2.5`) is
// kept after the demangled form.
std::optional<std::string> demangled(std::string_view name);

// `demangled(name)` or `name` itself.
std::string demangled_or_same(std::string_view name);

}  // namespace tessel
