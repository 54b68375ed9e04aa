/*
 * Reduces a decoded ELF or Mach-O file to maps of section and symbol sizes by name plus its needed
 * libraries, and compares such maps between two builds. diff_facts picks the reader for the format
 * and both readers fill the same DiffFacts, so the comparison knows nothing of formats. Two of its
 * maps go through size_changes, whose list change_totals then adds up.
 */
#include "summary/read/diff_facts.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/link_names.hpp"
#include "base/overloaded.hpp"
#include "elf/read/link_names.hpp"
#include "macho/read/constants.hpp"
#include "macho/read/link_names.hpp"
#include "summary/read/macho_symbols.hpp"

namespace tessel {
namespace {

void add_elf_facts(const ElfView& elf, DiffFacts& facts) {
  for (uint64_t i = 1; i < elf.sections.size(); ++i) {
    std::optional<Bytes> name = elf_string(elf.section_names, elf.sections[i].name);
    if (name && !name->empty()) facts.sections[std::string(as_text(*name))] += elf.sections[i].size;
  }
  // An empty .symtab counts as none, so a stripped file falls back to its dynamic symbols.
  const bool has_symtab = elf.symtab && !elf.symtab->symbols.empty();
  const std::optional<ElfSymbolTable>& table = has_symtab ? elf.symtab : elf.dynsym;
  if (!table) return;
  for (const ElfSymbol& symbol : table->symbols) {
    const uint8_t type = symbol.info & 0xf;
    if (symbol.size == 0 || symbol.shndx == SHN_UNDEF || type == STT_SECTION || type == STT_FILE) continue;
    std::optional<Bytes> name = elf_string(table->strings, symbol.name);
    if (name && !name->empty()) facts.symbols[std::string(as_text(*name))] += symbol.size;
  }
}

std::string macho_section_name(const MachoSection& section) {
  return std::string(as_text(name16_bytes(section.segname))) + "," + std::string(as_text(name16_bytes(section.sectname)));
}

void add_macho_facts(const MachoView& macho, DiffFacts& facts) {
  for (const MachoSection& section : macho.sections) facts.sections[macho_section_name(section)] += section.size;
  for (const SizedMachoSymbol& symbol : sized_macho_symbols(macho)) facts.symbols[symbol.name] += symbol.size;
}

}  // namespace

DiffFacts diff_facts(DecodedFile file) {
  DiffFacts facts;
  LinkNames names;
  std::visit(Overloaded{[&](const ElfView* elf) {
                          add_elf_facts(*elf, facts);
                          add_elf_link_names(*elf, names);
                        },
                        [&](const MachoView* macho) {
                          add_macho_facts(*macho, facts);
                          add_macho_link_names(*macho, names);
                        }},
             file);
  // The set drops duplicates and link order, so reordering the libraries makes no difference
  // between builds.
  facts.needed.insert(names.needed.begin(), names.needed.end());
  return facts;
}

std::vector<SizeChange> size_changes(const std::map<std::string, uint64_t>& old_sizes,
                                     const std::map<std::string, uint64_t>& new_sizes) {
  std::vector<SizeChange> changes;
  for (const auto& [name, size] : old_sizes) {
    auto now = new_sizes.find(name);
    // An absent size marks the missing side, which keeps a removed name apart from one that shrank
    // to zero.
    if (now == new_sizes.end()) changes.push_back({name, size, std::nullopt});
    else if (now->second != size) changes.push_back({name, size, now->second});
  }
  for (const auto& [name, size] : new_sizes) {
    if (!old_sizes.contains(name)) changes.push_back({name, std::nullopt, size});
  }
  // Ranked by magnitude, so -300 comes before +200; equal magnitudes go by name to keep the output
  // stable.
  std::stable_sort(changes.begin(), changes.end(), [](const SizeChange& a, const SizeChange& b) {
    const int64_t left = std::llabs(a.delta());
    const int64_t right = std::llabs(b.delta());
    if (left != right) return left > right;
    return a.name < b.name;
  });
  return changes;
}

// Expects a list without unchanged names, as size_changes gives it: a zero delta with both sizes
// present would count as shrunk.
ChangeTotals change_totals(const std::vector<SizeChange>& changes) {
  ChangeTotals totals;
  for (const SizeChange& change : changes) {
    if (!change.old_size) ++totals.added;
    else if (!change.new_size) ++totals.removed;
    else if (change.delta() > 0) ++totals.grown;
    else ++totals.shrunk;
    // Added and removed names count too, since delta() takes a missing size as zero: adding 100
    // bytes and removing 40 gives up 100 and down -40.
    if (change.delta() > 0) totals.up += change.delta();
    else totals.down += change.delta();
  }
  return totals;
}

}  // namespace tessel
