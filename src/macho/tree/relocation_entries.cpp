#include "macho/tree/relocation_entries.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "entries/entries.hpp"
#include "macho/tree/symbol_table_entries.hpp"
#include "macho/text/relocation_text.hpp"
#include "macho/text/section_text.hpp"
#include "macho/read/constants.hpp"

namespace tessel {

namespace {

// The 24-bit addend of ARM64_RELOC_ADDEND, sign-extended.
int32_t arm64_addend(uint32_t symbolnum) {
  return (symbolnum & 0x800000) ? static_cast<int32_t>(symbolnum | 0xff000000) : static_cast<int32_t>(symbolnum);
}

std::string addend_text(uint32_t symbolnum) {
  const int32_t addend = arm64_addend(symbolnum);
  if (addend < 0) return "addend -" + hex(static_cast<uint64_t>(-static_cast<int64_t>(addend)));
  return "addend " + hex(static_cast<uint64_t>(addend));
}

std::string symbol_target(uint32_t index, const MachoSymbols& symbols) {
  if (index >= symbols.count()) return dec(index) + " (outside the symbol table)";
  std::optional<std::string> name = symbol_name(symbols, index);
  return name ? *name : dec(index) + " (name outside the string table)";
}

std::string section_target(uint32_t number, const MachoView& view) {
  if (number == 0) return "0 (absolute)";
  if (number > view.sections.size()) return dec(number) + " (no such section)";
  return dec(number) + " (" + section_label(number, view) + ")";
}

// The other half that the PAIR entry after an ARM half relocation holds in r_address.
std::string other_half_text(const MachoRelocation& pair) {
  return "0x" + hex_digits(pair.address & 0xffff, 4);
}

// The last column of a symbolic row: what the entry refers to. `after_half` is set for
// the PAIR entry that follows an ARM half relocation.
std::string relocation_target(const MachoRelocation& entry, uint32_t cputype, bool after_half,
                              const MachoSymbols& symbols) {
  if (after_half && entry.scattered) return hex_padded(entry.value, 10) + " half = " + other_half_text(entry);
  if (after_half) return "other_half = " + other_half_text(entry);
  if (entry.scattered) return hex_padded(entry.value, 10);
  if (is_arm64_addend_relocation(cputype, entry)) return addend_text(entry.symbolnum);
  if (entry.is_extern) return symbol_target(entry.symbolnum, symbols);
  return section_target(entry.symbolnum, symbols.view());
}

Node relocation_list_file(std::string name, std::shared_ptr<const std::vector<MachoRelocation>> entries,
                          std::shared_ptr<const MachoSymbols> symbols, bool symbolic) {
  return lazy_file(std::move(name), {}, [entries, symbols, symbolic](Sink& sink) -> Result<> {
    const uint32_t cputype = symbols->view().header.cputype;
    Rows rows(sink, "\n");
    rows.add(macho_relocation_heading(symbolic));
    bool previous_half = false;
    for (const MachoRelocation& entry : *entries) {
      const bool after_half = previous_half && is_pair_relocation(cputype, entry);
      const std::string target = symbolic ? relocation_target(entry, cputype, after_half, *symbols) : std::string();
      const bool arm_half = after_half || is_arm_half_relocation(cputype, entry);
      rows.add(macho_relocation_row(entry, RelocationRowContext{cputype, arm_half, target}, symbolic));
      previous_half = is_arm_half_relocation(cputype, entry);
    }
    sink.out().push_back('\n');
    return {};
  });
}

// "<stem>.human_readable" and "<stem>.raw" of a decoded table, or the error entry of a
// table that could not be read.
std::vector<Node> relocation_list_files(const std::string& stem, Result<std::vector<MachoRelocation>> decoded,
                                        const MachoContext& macho) {
  EntryList files;
  if (!decoded.ok()) {
    files.add_error(decoded.error().message);
    return files.take();
  }
  auto entries = std::make_shared<const std::vector<MachoRelocation>>(std::move(decoded).value());
  files.add(relocation_list_file(stem + ".human_readable", entries, macho.symbols, true));
  files.add(relocation_list_file(stem + ".raw", entries, macho.symbols, false));
  return files.take();
}

// The hex dump and rows of one LC_DYSYMTAB relocation table of `count` entries at
// `offset`, decoded as `decoded`; nothing when the count is 0.
std::vector<Node> dysymtab_table_entries(const std::string& stem, uint32_t offset, uint32_t count,
                                         Result<std::vector<MachoRelocation>> decoded, const MachoContext& macho) {
  EntryList files;
  if (count == 0) return files.take();
  if (std::optional<Bytes> table = macho.data.bytes(offset, RELOCATION_INFO_SIZE * count)) {
    files.add(hex_dump_file(stem + ".hex", *table, offset));
  }
  files.add(relocation_list_files(stem, std::move(decoded), macho));
  return files.take();
}

std::string type_name(uint32_t cputype, uint8_t type) {
  auto name = macho_relocation_type_name(cputype, type);
  return name ? std::string(*name) : "type " + dec(type);
}

// What an entry names as the target of the operand it patches. x86-64 and arm64 code
// holds the offset from the symbol relative to the place (x86-64 from the end of the
// 4-byte field), other CPUs the target as if the symbol were at zero. Section-relative
// entries leave the target in the code; scattered ones name no target.
std::optional<RelocationTarget> listing_target(const MachoRelocation& entry, uint32_t cputype, int64_t addend,
                                               const MachoSymbols& symbols) {
  if (entry.scattered) return std::nullopt;
  const MachoView& view = symbols.view();
  if (!entry.is_extern) {
    if (entry.symbolnum == 0 || entry.symbolnum > view.sections.size()) return std::nullopt;
    const MachoSection& section = view.sections[entry.symbolnum - 1];
    return RelocationTarget{name_field_text(section.sectname), 0, RelocationTarget::Base::Place, section.addr};
  }
  if (entry.symbolnum >= symbols.count()) return std::nullopt;
  std::optional<std::string> name = symbol_name(symbols, entry.symbolnum);
  if (!name) return std::nullopt;
  switch (cputype) {
    case CPU_TYPE_X86_64: return RelocationTarget{std::move(*name), entry.pcrel ? -4 : 0};
    case CPU_TYPE_ARM64:
    case CPU_TYPE_ARM64_32: return RelocationTarget{std::move(*name), addend};
  }
  return RelocationTarget{std::move(*name), 0, RelocationTarget::Base::Zero};
}

// The listing's lines of `entries`, whose r_address is relative to `base`, by address.
std::vector<RelocationNote> relocation_notes(const std::vector<MachoRelocation>& entries, uint64_t base,
                                             const MachoSymbols& symbols) {
  std::vector<RelocationNote> notes;
  const uint32_t cputype = symbols.view().header.cputype;
  int64_t addend = 0;
  for (const MachoRelocation& entry : entries) {
    if (is_pair_relocation(cputype, entry)) continue;
    const bool addend_entry = is_arm64_addend_relocation(cputype, entry);
    notes.push_back(RelocationNote{
        base + entry.address,
        type_name(cputype, entry.type) + "\t" + relocation_target(entry, cputype, false, symbols),
        addend_entry ? std::nullopt : listing_target(entry, cputype, addend, symbols)});
    addend = addend_entry ? arm64_addend(entry.symbolnum) : 0;
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const RelocationNote& a, const RelocationNote& b) { return a.address < b.address; });
  return notes;
}

}  // namespace

std::vector<RelocationNote> section_relocation_notes(const MachoSection& section, const MachoSymbols& symbols) {
  if (section.nreloc == 0) return {};
  Result<std::vector<MachoRelocation>> decoded = read_section_relocations(symbols.view(), section);
  if (!decoded.ok()) return {};
  return relocation_notes(*decoded, section.addr, symbols);
}

std::vector<RelocationNote> kext_relocation_notes(const MachoContext& macho) {
  const MachoView& view = macho.symbols->view();
  if (view.header.filetype != MH_KEXT_BUNDLE || !macho.dysymtab || view.segments.empty()) return {};
  const auto* dysymtab = std::get_if<DysymtabCommand>(&macho.dysymtab->record);
  if (!dysymtab || dysymtab->nextrel == 0) return {};
  Result<std::vector<MachoRelocation>> decoded = read_external_relocations(view, *dysymtab);
  if (!decoded.ok()) return {};
  return relocation_notes(*decoded, view.segments.front().vmaddr, *macho.symbols);
}

std::vector<Node> section_relocation_entries(const MachoSection& section, const MachoContext& macho) {
  if (section.nreloc == 0) return {};
  return relocation_list_files("relocations", read_section_relocations(macho.symbols->view(), section), macho);
}

std::vector<Node> dysymtab_relocation_entries(const DysymtabCommand& dysymtab, const MachoContext& macho) {
  EntryList files;
  files.add(dysymtab_table_entries("external_relocations", dysymtab.extreloff, dysymtab.nextrel,
                                   read_external_relocations(macho.symbols->view(), dysymtab), macho));
  files.add(dysymtab_table_entries("local_relocations", dysymtab.locreloff, dysymtab.nlocrel,
                                   read_local_relocations(macho.symbols->view(), dysymtab), macho));
  return files.take();
}

}  // namespace tessel
