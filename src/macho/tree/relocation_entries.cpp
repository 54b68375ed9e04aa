#include "macho/tree/relocation_entries.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "entries/entries.hpp"
#include "macho/tree/symbol_table_entries.hpp"
#include "macho/text/relocation_text.hpp"
#include "macho/read/constants.hpp"

namespace tessel {

namespace {

// The 24-bit addend of ARM64_RELOC_ADDEND, sign-extended.
std::string addend_text(uint32_t symbolnum) {
  const int32_t addend = (symbolnum & 0x800000) ? static_cast<int32_t>(symbolnum | 0xff000000) : static_cast<int32_t>(symbolnum);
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

}  // namespace

std::vector<RelocationNote> section_relocation_notes(const MachoSection& section, const MachoSymbols& symbols) {
  std::vector<RelocationNote> notes;
  if (section.nreloc == 0) return notes;
  Result<std::vector<MachoRelocation>> decoded = read_section_relocations(symbols.view(), section);
  if (!decoded.ok()) return notes;
  const uint32_t cputype = symbols.view().header.cputype;
  for (const MachoRelocation& entry : *decoded) {
    if (is_pair_relocation(cputype, entry)) continue;
    notes.push_back(RelocationNote{section.addr + entry.address, type_name(cputype, entry.type) + "\t" +
                                                                     relocation_target(entry, cputype, false, symbols)});
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const RelocationNote& a, const RelocationNote& b) { return a.address < b.address; });
  return notes;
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
