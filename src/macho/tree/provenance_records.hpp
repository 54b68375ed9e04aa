// What a Mach-O file tells of how it was built, decoded for its summary.
#pragma once

#include "macho/read/view.hpp"
#include "provenance/provenance_entries.hpp"

namespace tessel {

// The Go build information of `__go_buildinfo` and the function table of `__gopclntab`.
class DwarfFiles;

// What the file says it was built from; `debug` is its decoded debug information (none
// without), whose units name their producers.
ProvenanceRecords macho_provenance_records(const MachoView& view, const DwarfFiles* debug);

}  // namespace tessel
