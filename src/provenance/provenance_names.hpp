// What a file is built from, as names of the index across the files of a mount.
#pragma once

#include "base/link_names.hpp"
#include "provenance/records.hpp"

namespace tessel {

// Adds the Go modules (the main module and each dependency) and Rust packages as
// "path@version", the producers with the Go version, and the packages of packaging
// metadata notes as "name@version" (their JSON as it is when it names none).
void add_provenance_names(const ProvenanceRecords& records, LinkNames& names);

}  // namespace tessel
