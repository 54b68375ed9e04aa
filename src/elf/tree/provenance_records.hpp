// What an ELF file tells of how it was built, decoded for its summary.
#pragma once

#include <optional>

#include "elf/read/view.hpp"
#include "provenance/provenance_entries.hpp"

namespace tessel {

// The producers of `.comment` and of the packaging metadata notes, the Go build
// information of `.go.buildinfo`, the Rust dependency list of `.dep-v0` and the Go
// function table of `.gopclntab`.
class DwarfFiles;

// What the file says it was built from; `debug` is its decoded debug information (none
// without), whose units name their producers.
ProvenanceRecords elf_provenance_records(const ElfView& view, const DwarfFiles* debug);

// The function table of `.gopclntab` (or, in a program the system linker linked, between
// the symbols `runtime.pclntab` and `runtime.epclntab`), whose entries count from
// `.text`; nothing when the file has neither.
std::optional<Result<GoFunctionTable>> elf_go_function_table(const ElfView& elf);

}  // namespace tessel
