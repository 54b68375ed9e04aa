// What an ELF file tells of how it was built, decoded for its summary.
#pragma once

#include <memory>

#include "elf/read/view.hpp"
#include "provenance/provenance_entries.hpp"

namespace tessel {

// The Go build information of `.go.buildinfo` and the function table of `.gopclntab`.
ProvenanceRecords elf_provenance_records(const std::shared_ptr<const ElfView>& view);

// The function table of `.gopclntab`, whose entries count from `.text`; nothing when the
// file has no such section.
std::optional<Result<GoFunctionTable>> elf_go_function_table(const ElfView& elf);

}  // namespace tessel
