// The dependency list that `cargo auditable` embeds in `.dep-v0`: zlib-compressed JSON,
// `{"packages": [{"name", "version", "source", "kind", "dependencies", "root"}, ...]}`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"

namespace tessel {

struct RustPackage {
  std::string name;
  std::string version;
  // "crates.io", "git", "local", "registry" or another word; empty when not given.
  std::string source;
  // "runtime" (the default, also when not given) or "build".
  std::string kind = "runtime";
  // Indices into the list of packages.
  std::vector<uint64_t> dependencies;
  bool root = false;
};

struct RustDependencyList {
  std::vector<RustPackage> packages;
  // The size of the JSON text once decompressed.
  uint64_t json_size = 0;
  // Why decoding stopped; the packages before it are kept.
  std::optional<std::string> error;
};

// The decompressed JSON of a list is never taken past this size.
inline constexpr uint64_t RUST_DEP_LIST_MAX_JSON = 64 * 1024 * 1024;

RustDependencyList decode_rust_dep_list(Bytes section);

}  // namespace tessel
