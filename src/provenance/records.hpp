// What a file tells of how it was built, as the formats' tree rooms decoded it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "go/read/buildinfo.hpp"
#include "go/read/pclntab.hpp"
#include "rust/read/dep_list.hpp"

namespace tessel {

// One producer a file names: where it is named (`.comment`, `.note.package`,
// `LC_BUILD_VERSION`) and its words as the file (or the format's text) has them.
struct ProducerRecord {
  std::string source;
  std::string text;
};

struct ProvenanceRecords {
  std::shared_ptr<const GoBuildInfo> go_buildinfo;
  std::shared_ptr<const Result<GoFunctionTable>> go_functions;
  std::shared_ptr<const RustDependencyList> rust_dependencies;
  std::vector<ProducerRecord> producers;
};

}  // namespace tessel
