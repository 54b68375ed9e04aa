// The detailed directories of LC_SYMTAB and LC_DYSYMTAB: the symbol, string and
// indirect symbol tables as hex dumps, and every symbol as a text block, once with
// names and once with numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macho/tree/context.hpp"
#include "tree/tree.hpp"

namespace tessel {

inline constexpr char SYMBOL_INDEX_ERROR[] = "Cannot get symbol: Invalid Mach-O symbol index";
inline constexpr char SYMBOL_NAME_ERROR[] = "Cannot get symname for symtab from strtab";
inline constexpr char INDIRECT_OUTSIDE_ERROR[] = "Indirect symbol table is outside the file";

Node symtab_entry(const SymtabCommand& symtab, std::string name, const MachoContext& macho);
Node dysymtab_entry(const DysymtabCommand& dysymtab, std::string name, const MachoContext& macho);

// "<group>.human_readable" and "<group>.raw" for symbols [first, first + count);
// nothing when count is 0.
std::vector<Node> symbol_group_entries(const MachoContext& macho, uint64_t first, uint64_t count,
                                       const std::string& group);

// "segname,sectname" of section number n_sect (from 1), or n_sect in decimal when
// there is no such section.
std::string section_label(uint64_t n_sect, const MachoView& view);

// The text block of symbol number `index` (below the symbol count); nothing when its
// name cannot be read in symbolic mode.
std::optional<std::string> symbol_block(const MachoSymbols& symbols, uint64_t index, bool symbolic);

// The name of symbol number `index` as a column text writes it (column_name); nothing
// when it cannot be read.
std::optional<std::string> symbol_name(const MachoSymbols& symbols, uint64_t index);

// The error message of a fault of an indirect symbol table entry.
std::string_view indirect_entry_fault_text(IndirectEntryFault fault);

}  // namespace tessel
