// Names for the addresses a Mach-O file's code points at: its defined symbols, and
// each symbol stub named after the symbol it imports ("_puts@stub"); the name lines
// of the stub sections' own listings.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "disasm/target_names.hpp"
#include "macho/tree/context.hpp"

namespace tessel {

std::shared_ptr<const TargetNames> macho_target_names(const MachoContext& macho);

// A symbol stub of an S_SYMBOL_STUBS section, named by its indirect symbol table entry.
struct SymbolStub {
  uint64_t address;
  uint64_t size;
  std::string_view name;
};

// The stubs of every S_SYMBOL_STUBS section that name a symbol, in section order.
std::vector<SymbolStub> symbol_stubs(const MachoContext& macho);

// What the annotated listing of a stub section splits at: each stub, named
// "_puts@stub" after the symbol it imports.
std::shared_ptr<const DisasmSymbols> stub_section_symbols(const MachoContext& macho, const MachoSection& section);

}  // namespace tessel
