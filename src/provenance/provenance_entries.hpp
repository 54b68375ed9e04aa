// The entries of a file's summary that tell what it was built from, from records the
// formats' tree rooms decoded: Go build information and function tables for now.
#pragma once

#include <memory>
#include <vector>

#include "base/error.hpp"
#include "go/read/buildinfo.hpp"
#include "go/read/pclntab.hpp"
#include "tree/tree.hpp"

namespace tessel {

struct ProvenanceRecords {
  std::shared_ptr<const GoBuildInfo> go_buildinfo;
  std::shared_ptr<const Result<GoFunctionTable>> go_functions;
};

// `go_buildinfo/` (buildinfo.human_readable, buildinfo.raw, modules) when the file has
// Go build information, `go_functions/` (header, functions) when it has a Go function
// table (an error entry when its header cannot be read); nothing when the records hold
// nothing.
std::vector<Node> provenance_entries(const ProvenanceRecords& records);

}  // namespace tessel
