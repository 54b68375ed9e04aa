// The text of a Rust dependency list: one row per package.
#pragma once

#include "base/sink.hpp"
#include "rust/read/dep_list.hpp"

namespace tessel {

// A heading and one row per package: name, version, source (`-` when not given), kind,
// `root` or `-`, and its dependencies as `name@version` joined by commas (`-` for
// none); an error row where decoding stopped.
void append_rust_packages(Sink& sink, const RustDependencyList& list);

}  // namespace tessel
