/*
 * Collects the names that listings can show for the addresses code refers to. Stub names come from
 * pairing the slots of stub sections with indirect symbol table entries, and other names come from
 * symbols defined in sections. Both go into one target table, which is finished after the last
 * addition and then shared read-only. A single stub section can also get its own symbols, which
 * split its listing at every named stub.
 */
#include "macho/tree/listing_targets.hpp"

#include <algorithm>
#include <span>
#include <variant>

#include "base/text.hpp"
#include "macho/read/constants.hpp"

namespace tessel {
namespace {

constexpr std::string_view STUB_SUFFIX = "@stub";

std::string_view readable_name(const MachoSymbols& symbols, uint64_t index) {
  // The index must be below the symbol count; a name that cannot be read comes back empty, which
  // callers treat as no name.
  auto name = symbols.strings().at(symbols.view().symbols[index].n_strx);
  return name ? utf8_prefix_view(*name) : std::string_view();
}

struct Candidate {
  bool external;
  TargetSymbol symbol;
};

// Defined symbols, each covering up to the end of its section; external ones are
// preferred at an address, then names in byte order. A symbol outside its section's
// bytes (the header symbols, __mh_execute_header and ___dso_handle, which sit in
// __text at the header's address) covers nothing.
std::vector<Candidate> defined_symbols(const MachoSymbols& symbols) {
  const MachoView& view = symbols.view();
  std::vector<Candidate> candidates;
  for (uint64_t i = 0; i < view.symbols.size(); ++i) {
    const MachoSymbol& symbol = view.symbols[i];
    if ((symbol.n_type & N_STAB) != 0 || (symbol.n_type & N_TYPE) != N_SECT) continue;
    // Section numbers count from 1 and 0 means none, hence the subtraction when the section is
    // looked up.
    if (symbol.n_sect == 0 || symbol.n_sect > view.sections.size()) continue;
    const std::string_view name = readable_name(symbols, i);
    if (name.empty()) continue;
    const MachoSection& section = view.sections[symbol.n_sect - 1];
    // Comparing with the start first keeps the subtraction from wrapping. For a section at 0x1000
    // of size 0x100, a symbol at 0x10ff is kept and one at 0x1100 is not.
    if (symbol.n_value < section.addr || symbol.n_value - section.addr >= section.size) continue;
    candidates.push_back(Candidate{(symbol.n_type & N_EXT) != 0,
                                   TargetSymbol{symbol.n_value, section.addr + section.size, name, {}}});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.external != b.external ? a.external : a.symbol.name < b.symbol.name;
  });
  return candidates;
}

void add_stubs(const MachoContext& macho, TargetNames& names) {
  for (const SymbolStub& stub : symbol_stubs(macho)) {
    names.add(TargetSymbol{stub.address, stub.address + stub.size, stub.name, STUB_SUFFIX});
  }
}

}  // namespace

// Sound files give each stub its own entry, so no more stubs than entries are named,
// however many sections claim the same entries.
std::vector<SymbolStub> symbol_stubs(const MachoContext& macho) {
  std::vector<SymbolStub> found;
  if (!macho.dysymtab) return found;
  const auto* dysymtab = std::get_if<DysymtabCommand>(&macho.dysymtab->record);
  if (!dysymtab) return found;
  std::shared_ptr<const IndirectSymbolTable> table = macho.indirect_symbols(*dysymtab);
  if (!table) return found;
  const MachoSymbols& symbols = *macho.symbols;
  // With 100 table entries and two sections claiming 80 stubs each, the first gets up to 80 and
  // the second up to 20.
  uint64_t budget = table->count();
  for (const MachoSection& section : symbols.view().sections) {
    const uint64_t stride = section.reserved2;
    if (section_type(section.flags) != S_SYMBOL_STUBS || stride == 0) continue;
    const std::span<const uint32_t> stubs = table->entries(section.reserved1, std::min(section.size / stride, budget));
    budget -= stubs.size();
    for (uint64_t k = 0; k < stubs.size(); ++k) {
      const uint32_t entry = stubs[k];
      if (symbols.indirect_entry_fault(entry) != IndirectEntryFault::None) continue;
      // Needed besides the fault check, which reports no fault for flagged entries although they
      // name no symbol.
      if (entry & (INDIRECT_SYMBOL_ABS | INDIRECT_SYMBOL_LOCAL)) continue;
      const std::string_view name = readable_name(symbols, entry);
      // The address uses the slot's position, so skipped entries do not shift later stubs: with a
      // stride of 12, slot 2 lies 24 bytes in.
      if (!name.empty()) found.push_back(SymbolStub{section.addr + k * stride, stride, name});
    }
  }
  return found;
}

std::shared_ptr<const DisasmSymbols> stub_section_symbols(const MachoContext& macho, const MachoSection& section) {
  auto symbols = std::make_shared<DisasmSymbols>();
  for (const SymbolStub& stub : symbol_stubs(macho)) {
    if (stub.address < section.addr || stub.address - section.addr >= section.size) continue;
    symbols->split_addresses.push_back(stub.address);
    // The suffixed name exists nowhere in the file, so the result must own the string that its
    // address map refers to.
    const std::string& name = symbols->own_names.emplace_back(std::string(stub.name) + std::string(STUB_SUFFIX));
    symbols->names_by_address[stub.address].push_back(name);
  }
  return symbols;
}

std::shared_ptr<const TargetNames> macho_target_names(const MachoContext& macho) {
  TargetNames names;
  add_stubs(macho, names);
  for (const Candidate& candidate : defined_symbols(*macho.symbols)) names.add(candidate.symbol);
  // Comes after both kinds of names have been added and before the table is shared as constant.
  names.finish();
  return std::make_shared<const TargetNames>(std::move(names));
}

}  // namespace tessel
