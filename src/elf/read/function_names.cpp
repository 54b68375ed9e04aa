/*
 * Gathers defined, named functions into one vector sorted by address, which lookups then search by
 * bisection. The names are views, so the storage behind them must outlive the object.
 */
#include "elf/read/function_names.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tessel {
namespace {

void add_functions(const std::optional<ElfSymbolTable>& table,
                   std::vector<std::pair<uint64_t, std::string_view>>& names) {
  if (!table) return;
  for (const ElfSymbol& symbol : table->symbols) {
    // The low four bits of `info` are the type and the rest the binding: 0x12, a global function,
    // passes as 2.
    if ((symbol.info & 0xf) != STT_FUNC || symbol.shndx == SHN_UNDEF) continue;
    auto name = elf_string(table->strings, symbol.name);
    if (!name || name->empty()) continue;
    names.emplace_back(symbol.value, utf8_prefix_view(*name));
  }
}

}  // namespace

ElfFunctionNames::ElfFunctionNames(const ElfView& elf) {
  add_functions(elf.symtab, names_);
  add_functions(elf.dynsym, names_);
  // Must be stable: `at` returns the first entry of an address, so insertion order decides between
  // aliases.
  std::stable_sort(names_.begin(), names_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<std::string_view> ElfFunctionNames::at(uint64_t address) const {
  auto found = std::lower_bound(names_.begin(), names_.end(), address,
                                [](const auto& entry, uint64_t wanted) { return entry.first < wanted; });
  if (found == names_.end() || found->first != address) return std::nullopt;
  return found->second;
}

}  // namespace tessel
