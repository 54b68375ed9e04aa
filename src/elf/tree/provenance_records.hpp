// What an ELF file tells of how it was built, decoded for its summary.
#pragma once

#include <memory>

#include "elf/read/view.hpp"
#include "provenance/provenance_entries.hpp"

namespace tessel {

// The Go build information of `.go.buildinfo`.
ProvenanceRecords elf_provenance_records(const std::shared_ptr<const ElfView>& view);

}  // namespace tessel
