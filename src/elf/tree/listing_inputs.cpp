#include "elf/tree/listing_inputs.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "elf/tree/code_ranges.hpp"
#include "elf/tree/provenance_records.hpp"
#include "elf/text/relocation_text.hpp"
#include "elf/read/imports.hpp"
#include "elf/read/relocations.hpp"

namespace tessel {
namespace {

constexpr std::string_view PLT_SUFFIX = "@plt";
constexpr std::string_view GOT_SUFFIX = "@got";

uint8_t symbol_type(const ElfSymbol& symbol) { return symbol.info & 0xf; }
uint8_t symbol_binding(const ElfSymbol& symbol) { return symbol.info >> 4; }

std::string_view symbol_name(const ElfSymbolTable& table, const ElfSymbol& symbol) {
  auto name = elf_string(table.strings, symbol.name);
  return name ? utf8_prefix_view(*name) : std::string_view();
}

// ARM and AArch64 mark where code, Thumb code and data start with "$a", "$t", "$x" and
// "$d" (optionally followed by "." and more); they name nothing.
bool is_mapping_symbol(std::string_view name) {
  return name.size() >= 2 && name[0] == '$' && std::string_view("atxd").find(name[1]) != std::string_view::npos &&
         (name.size() == 2 || name[2] == '.');
}

// ARM function symbols of Thumb code have bit 0 set; the code starts at the even address.
uint64_t code_address(const ElfView& elf, const ElfSymbol& symbol) {
  if (elf.header.machine == EM_ARM && symbol_type(symbol) == STT_FUNC) return symbol.value & ~uint64_t{1};
  return symbol.value;
}

// The table whose functions split listings: .symtab, else (annotated, and when there is
// no Go function table) .dynsym.
const ElfSymbolTable* function_table(const ElfView& elf, bool annotated, bool has_go_functions) {
  if (elf.symtab) return &*elf.symtab;
  if (annotated && elf.dynsym && !has_go_functions) return &*elf.dynsym;
  return nullptr;
}

// The functions of the Go function table of a file without .symtab, up to the first
// that cannot be read.
std::vector<GoFunction> stripped_go_functions(const ElfView& elf) {
  std::vector<GoFunction> functions;
  if (elf.symtab) return functions;
  auto table = elf_go_function_table(elf);
  if (!table || !table->ok()) return functions;
  for (uint64_t i = 0; i < (*table)->size(); ++i) {
    Result<GoFunction> function = (*table)->function(i);
    if (!function.ok()) break;
    functions.push_back(*function);
  }
  return functions;
}

// The code section that holds `address`; nothing when none does.
std::optional<uint64_t> code_section_at(const ElfView& elf, uint64_t address) {
  for (uint64_t i = 1; i < elf.sections.size(); ++i) {
    const ElfSectionHeader& section = elf.sections[i];
    if ((section.flags & SHF_EXECINSTR) && address >= section.addr && address - section.addr < section.size) return i;
  }
  return std::nullopt;
}

void add_function(DisasmSymbols& map, uint64_t address, std::string_view name) {
  map.split_addresses.push_back(address);
  std::vector<std::string_view>& names = map.names_by_address[address];
  if (!name.empty()) names.push_back(name);
}

// The function symbols grouped by the section that defines them: the split points of
// each section's listing (a Thumb function's at its even address), walked once for all
// sections; the functions of the Go function table where .symtab is stripped. The
// annotated form also splits PLT sections at their entries, named "puts@plt".
std::unordered_map<uint64_t, DisasmSymbols> functions_by_section(const ElfView& elf, const std::vector<PltEntry>& plt,
                                                                 const std::vector<GoFunction>& go, bool annotated) {
  std::unordered_map<uint64_t, DisasmSymbols> maps;
  for (const GoFunction& function : go) {
    if (auto section = code_section_at(elf, function.entry)) {
      add_function(maps[*section], function.entry, utf8_prefix_view(function.name));
    }
  }
  if (const ElfSymbolTable* table = function_table(elf, annotated, !go.empty())) {
    for (const ElfSymbol& symbol : table->symbols) {
      if (symbol_type(symbol) != STT_FUNC) continue;
      const uint64_t address = code_address(elf, symbol);
      add_function(maps[symbol.shndx], address, symbol_name(*table, symbol));
    }
  }
  for (const PltEntry& entry : plt) {
    DisasmSymbols& map = maps[entry.section];
    add_function(map, entry.address, map.own_names.emplace_back(std::string(entry.name) + std::string(PLT_SUFFIX)));
  }
  for (auto& [section, map] : maps) std::stable_sort(map.split_addresses.begin(), map.split_addresses.end());
  return maps;
}

// The ARM and Thumb ranges without the data ranges: the plain form reads Thumb code as
// Thumb, but lists no data.
std::vector<CodeRange> code_modes(std::vector<CodeRange> ranges) {
  std::erase_if(ranges, [](const CodeRange& range) { return !range.arch; });
  return ranges;
}

std::unordered_map<uint64_t, std::shared_ptr<const DisasmSymbols>> shared(
    std::unordered_map<uint64_t, DisasmSymbols> maps) {
  std::unordered_map<uint64_t, std::shared_ptr<const DisasmSymbols>> shared;
  for (auto& [section, map] : maps) shared.emplace(section, std::make_shared<const DisasmSymbols>(std::move(map)));
  return shared;
}

bool in_allocated_section(const ElfView& elf, const ElfSymbol& symbol) {
  return symbol.shndx != SHN_UNDEF && symbol.shndx < SHN_LORESERVE && symbol.shndx < elf.sections.size() &&
         (elf.sections[symbol.shndx].flags & SHF_ALLOC) != 0;
}

bool names_an_address(const ElfSymbol& symbol) {
  switch (symbol_type(symbol)) {
    case STT_NOTYPE:
    case STT_OBJECT:
    case STT_FUNC:
    case STT_GNU_IFUNC: return true;
  }
  return false;
}

// Lower ranks are preferred at one address: functions, then objects, then the rest;
// global, then weak, then local. Names in byte order decide between equals.
int preference(const ElfSymbol& symbol) {
  const uint8_t type = symbol_type(symbol);
  const uint8_t binding = symbol_binding(symbol);
  const int type_rank = type == STT_FUNC ? 0 : type == STT_OBJECT ? 1 : 2;
  const int binding_rank = binding == STB_GLOBAL ? 0 : binding == STB_WEAK ? 1 : 2;
  return type_rank * 3 + binding_rank;
}

struct Candidate {
  int rank;
  uint64_t section;
  TargetSymbol symbol;
};

// The symbols that name addresses, most preferred first at each address. In a
// relocatable file addresses are offsets in the symbol's section.
std::vector<Candidate> target_candidates(const ElfView& elf, const ElfSymbolTable& table) {
  const bool relocatable = elf.header.type == ET_REL;
  std::vector<Candidate> candidates;
  for (const ElfSymbol& symbol : table.symbols) {
    if (!names_an_address(symbol) || !in_allocated_section(elf, symbol)) continue;
    const std::string_view name = symbol_name(table, symbol);
    if (name.empty() || is_mapping_symbol(name)) continue;
    const ElfSectionHeader& section = elf.sections[symbol.shndx];
    const uint64_t address = code_address(elf, symbol);
    const uint64_t section_start = relocatable ? 0 : section.addr;
    const uint64_t section_end = section_start + section.size;
    // A symbol outside its section's bytes (at its end, like _edata) covers nothing.
    if (address < section_start || address >= section_end) continue;
    const uint64_t end = symbol.size != 0 ? address + symbol.size : section_end;
    candidates.push_back(Candidate{preference(symbol), symbol.shndx, TargetSymbol{address, end, name, {}}});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.symbol.name < b.symbol.name;
  });
  return candidates;
}

// What a relocation of an object's code names: its symbol and addend. MIPS is left out:
// its jumps hold an address within the 256 MiB region and its branches an offset, so
// no one base fits the targets the engine reads there.
std::optional<RelocationTarget> relocation_target(const ElfRelocation& relocation,
                                                  const ElfRelocationSection& section, const ElfView& elf) {
  if (elf.header.machine == EM_MIPS) return std::nullopt;
  std::optional<std::string> name = relocation_symbol_name(relocation, section, elf);
  if (!name) return std::nullopt;
  return RelocationTarget{std::move(*name), relocation.addend};
}

std::shared_ptr<const TargetNames> finished(TargetNames names) {
  names.finish();
  return std::make_shared<const TargetNames>(std::move(names));
}

}  // namespace

ElfListingInputs::ElfListingInputs(std::shared_ptr<const ElfView> view, const PlanOptions& options,
                                   std::shared_ptr<const SourceLines> sources)
    : view_(std::move(view)), annotated_(!options.plain_listings), sources_(std::move(sources)) {
  const ElfView& elf = *view_;
  const std::vector<GoFunction> go = stripped_go_functions(elf);
  if (!annotated_) {
    std::unordered_map<uint64_t, DisasmSymbols> functions = functions_by_section(elf, {}, go, false);
    if (elf.header.machine == EM_ARM) {
      for (auto& [section, ranges] : elf_code_ranges(elf)) functions[section].ranges = code_modes(std::move(ranges));
    }
    functions_ = shared(std::move(functions));
    return;
  }
  const ElfImports imports = elf_imports(elf);
  std::unordered_map<uint64_t, DisasmSymbols> functions = functions_by_section(elf, imports.plt, go, true);
  for (auto& [section, ranges] : elf_code_ranges(elf)) functions[section].ranges = std::move(ranges);
  functions_ = shared(std::move(functions));
  const ElfSymbolTable* table = elf.symtab ? &*elf.symtab : elf.dynsym ? &*elf.dynsym : nullptr;
  std::vector<Candidate> candidates;
  if (table) candidates = target_candidates(elf, *table);
  if (elf.header.type == ET_REL) {
    for (uint64_t i = 1; i < elf.sections.size(); ++i) {
      auto kind = relocation_kind(elf.sections[i].type);
      if (kind && *kind != RelocationKind::Relr) relocations_of_[elf.sections[i].info].push_back(i);
    }
    std::unordered_map<uint64_t, TargetNames> tables;
    for (const Candidate& candidate : candidates) tables[candidate.section].add(candidate.symbol);
    for (auto& [section, names] : tables) section_targets_.emplace(section, finished(std::move(names)));
    return;
  }
  TargetNames names;
  for (const PltEntry& entry : imports.plt) {
    names.add(TargetSymbol{entry.address, entry.address + entry.size, entry.name, PLT_SUFFIX});
  }
  const uint64_t slot_size = elf.is64 ? 8 : 4;
  for (const GotSlot& slot : imports.got) {
    names.add(TargetSymbol{slot.address, slot.address + slot_size, slot.name, GOT_SUFFIX});
  }
  for (const Candidate& candidate : candidates) names.add(candidate.symbol);
  for (const GoFunction& function : go) {
    names.add(TargetSymbol{function.entry, function.end, utf8_prefix_view(function.name), {}});
  }
  file_targets_ = finished(std::move(names));
}

std::shared_ptr<const DisasmSymbols> ElfListingInputs::symbols(uint64_t section) const {
  static const auto no_functions = std::make_shared<const DisasmSymbols>();
  auto found = functions_.find(section);
  return found != functions_.end() ? found->second : no_functions;
}

std::shared_ptr<const ListingNotes> ElfListingInputs::notes(uint64_t section) const {
  if (!annotated_) return no_notes();
  auto notes = std::make_shared<ListingNotes>();
  if (view_->header.type != ET_REL) {
    notes->targets = file_targets_;
    notes->sources = sources_;
    return notes;
  }
  static const auto no_targets = std::make_shared<const TargetNames>();
  auto targets = section_targets_.find(section);
  notes->targets = targets != section_targets_.end() ? targets->second : no_targets;
  auto patching = relocations_of_.find(section);
  if (patching == relocations_of_.end()) return notes;
  const ElfView& elf = *view_;
  for (uint64_t index : patching->second) {
    const ElfRelocationSection relocations = relocation_section(elf, elf.sections[index]);
    for (uint64_t i = 0; i < relocations.count; ++i) {
      const ElfRelocation r = read_relocation(relocations, i, elf.is64);
      notes->relocations.push_back(
          RelocationNote{r.offset, relocation_note_text(r, relocations, elf), relocation_target(r, relocations, elf)});
    }
  }
  std::stable_sort(notes->relocations.begin(), notes->relocations.end(),
                   [](const RelocationNote& a, const RelocationNote& b) { return a.address < b.address; });
  return notes;
}

}  // namespace tessel
