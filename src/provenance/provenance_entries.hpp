// The entries of a file's summary that tell what it was built from, from records the
// formats' tree rooms decoded: producers, Go build information and function tables,
// Rust dependency lists.
#pragma once

#include <memory>
#include <vector>

#include "provenance/records.hpp"
#include "tree/tree.hpp"

namespace tessel {

// `provenance` when the file names any producer, `go_buildinfo/`
// (buildinfo.human_readable, buildinfo.raw, modules) when it has Go build information,
// `go_functions/` (header, functions) when it has a Go function table (an error entry
// when its header cannot be read), `rust_dependencies` when it has a Rust dependency
// list; nothing when the records hold nothing.
std::vector<Node> provenance_entries(const ProvenanceRecords& records);

}  // namespace tessel
