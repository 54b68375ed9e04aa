// The entries of a file's summary that tell what it was built from, from records the
// formats' tree rooms decoded: Go build information for now.
#pragma once

#include <memory>
#include <vector>

#include "go/read/buildinfo.hpp"
#include "tree/tree.hpp"

namespace tessel {

struct ProvenanceRecords {
  std::shared_ptr<const GoBuildInfo> go_buildinfo;
};

// `go_buildinfo/` (buildinfo.human_readable, buildinfo.raw, modules) when the file has
// Go build information; nothing when the records hold nothing.
std::vector<Node> provenance_entries(const ProvenanceRecords& records);

}  // namespace tessel
