// Texts of the ELF file header, program and section headers and symbol tables.
// `human` selects the symbolic form; the raw form shows numbers only.
// Values without a name are recorded in the mount context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/sink.hpp"
#include "base/unsupported_items.hpp"
#include "elf/read/view.hpp"

namespace tessel {

std::string elf_machine_name(uint16_t machine, UnsupportedItems& unsupported);
std::string render_elf_header(const ElfHeader& header, UnsupportedItems& unsupported);

// Types of the processor range are named by `machine` (e_machine).
std::string p_type_text(uint16_t machine, uint32_t p_type, bool human, UnsupportedItems& unsupported);
// The letters of p_flags ("RWX" order of the tree's texts).
std::string p_flags_text(uint32_t flags, UnsupportedItems& unsupported);
std::string render_program_header(uint16_t machine, const ElfProgramHeader& header, bool human,
                                  UnsupportedItems& unsupported);
// The name of a section type ("Unknown" when it has none) and the names of section flags.
std::string sh_type_text(uint16_t machine, uint32_t type, UnsupportedItems& unsupported);
std::string sh_flags_text(uint64_t flags, UnsupportedItems& unsupported);
// `name` is shown by the human-readable form only.
std::string render_section_header(uint16_t machine, std::string_view name,
                                  const ElfSectionHeader& header, bool human, UnsupportedItems& unsupported);

// Section symbols are named from `elf`'s section headers and section-name table.
// The texts are pure; the values without a name that the human-readable form shows
// are recorded separately, while planning, so producing never touches the context.
void record_symbol_table_unsupported(const ElfSymbolTable& table, UnsupportedItems& unsupported);
void append_symbol_table(Sink& sink, const ElfSymbolTable& table, const ElfView& elf, bool human);
// The name the symbol table texts show for `symbol`: a section symbol's is its section's.
std::string elf_symbol_name(const ElfSymbol& symbol, const ElfSymbolTable& table, const ElfView& elf);
std::string render_symbol_table(const ElfSymbolTable& table, const ElfView& elf, bool human,
                                UnsupportedItems& unsupported);

}  // namespace tessel
