/*
 * Sorts the symbols of a single table into imported and defined names, then takes the needed
 * libraries from every dynamic section. Neither pass reports a problem: a table that cannot be
 * read adds nothing, and the rest is still gathered.
 */
#include "elf/read/link_names.hpp"

#include "elf/read/constants.hpp"
#include "elf/read/dynamic.hpp"
#include "elf/read/dynamic_constants.hpp"

namespace tessel {
namespace {

void add_symbols(const ElfView& elf, LinkNames& names) {
  // A .dynsym without symbols counts as absent, so .symtab still gets its turn.
  const bool has_dynsym = elf.dynsym && !elf.dynsym->symbols.empty();
  const std::optional<ElfSymbolTable>& table = has_dynsym ? elf.dynsym : elf.symtab;
  if (!table) return;
  for (const ElfSymbol& symbol : table->symbols) {
    const uint8_t type = symbol.info & 0xf;
    if (type == STT_SECTION || type == STT_FILE) continue;
    std::optional<Bytes> name = elf_string(table->strings, symbol.name);
    // Tested before the binding, so a local undefined symbol lands here too. An info of 0x12 is
    // type 2 with binding 1.
    if (symbol.shndx == SHN_UNDEF) {
      add_link_name(names.imported, name);
    } else if ((symbol.info >> 4) != STB_LOCAL) {
      add_link_name(names.defined, name);
    }
  }
}

void add_needed(const ElfView& elf, LinkNames& names) {
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type != SHT_DYNAMIC) continue;
    Result<ElfDynamicTable> table = dynamic_table(elf, section);
    if (!table.ok() || !table->strings) continue;
    for (uint64_t i = 0; i < dynamic_shown_count(*table); ++i) {
      const ElfDynamicEntry entry = dynamic_entry(*table, i);
      if (entry.tag == DT_NEEDED) add_link_name(names.needed, table->strings->at(entry.value));
    }
  }
}

}  // namespace

void add_elf_link_names(const ElfView& elf, LinkNames& names) {
  add_symbols(elf, names);
  add_needed(elf, names);
}

}  // namespace tessel
