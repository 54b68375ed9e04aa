// The texts of Go build information: `buildinfo.human_readable`, `buildinfo.raw` and the
// module rows of `modules`.
#pragma once

#include "base/sink.hpp"
#include "go/read/buildinfo.hpp"

namespace tessel {

// human: the version, form, main package and module, dependency count and build
// settings, one field a line; raw: the header fields and the module information as
// the file holds it. An error that stopped decoding ends either with an `error:` line.
void append_go_buildinfo(Sink& sink, const GoBuildInfo& info, bool human);

// A heading and one row per module (the main module, then each dependency, each
// followed by the `=>` row of its replacement): kind, path, version and sum.
void append_go_modules(Sink& sink, const GoBuildInfo& info);

}  // namespace tessel
