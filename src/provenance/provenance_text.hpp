// The `provenance` text: every producer of a file, one a line.
#pragma once

#include "base/sink.hpp"
#include "provenance/records.hpp"

namespace tessel {

// True when the records name anything `append_provenance` shows.
bool has_provenance(const ProvenanceRecords& records);

// One line per producer: where the file names it, padded to a column, and its words
// (control bytes escaped); then the Go version and main module with the number of
// dependencies, and the number of Rust packages with the root package. No line end
// after the last line.
void append_provenance(Sink& sink, const ProvenanceRecords& records);

}  // namespace tessel
