/*
 * Adds up section sizes by kind for an ELF or a Mach-O file and counts its symbols. Sizes are
 * taken as the headers state them, with no check for overlaps or against the file's length, so
 * zero-fill sections can push the sum above the file size.
 */
#include "summary/read/size_totals.hpp"

#include <string_view>

#include "base/overloaded.hpp"
#include "macho/read/constants.hpp"

namespace tessel {

SizeTotals elf_size_totals(const ElfView& elf) {
  SizeTotals totals;
  totals.file_size = elf.file.size();
  // Section 0 is ELF's reserved null entry, not real content.
  for (uint64_t i = 1; i < elf.sections.size(); ++i) {
    const ElfSectionHeader& section = elf.sections[i];
    std::optional<Bytes> name = elf_string(elf.section_names, section.name);
    const std::string_view text = name ? as_text(*name) : std::string_view{};
    // The first match wins, so an executable section is code even though it is normally allocated
    // too, and a debug name counts only without either flag.
    if (section.flags & SHF_EXECINSTR) totals.code += section.size;
    else if (section.flags & SHF_ALLOC) totals.data += section.size;
    else if (text.starts_with(".debug_") || text.starts_with(".zdebug_")) totals.debug += section.size;
  }
  const bool has_symtab = elf.symtab && !elf.symtab->symbols.empty();
  // A .symtab that is present but empty also falls back to .dynsym.
  if (has_symtab) totals.symbols = elf.symtab->symbols.size();
  else if (elf.dynsym) totals.symbols = elf.dynsym->symbols.size();
  return totals;
}

SizeTotals macho_size_totals(const MachoView& macho) {
  SizeTotals totals;
  totals.file_size = macho.file.size();
  for (const MachoSection& section : macho.sections) {
    // The segment is tested before the flags, otherwise debug sections would end up in data.
    if (as_text(name16_bytes(section.segname)) == "__DWARF") totals.debug += section.size;
    else if (holds_instructions(section.flags)) totals.code += section.size;
    else totals.data += section.size;
  }
  totals.symbols = macho.symbols.size();
  return totals;
}

SizeTotals size_totals(DecodedFile file) {
  return std::visit(Overloaded{[](const ElfView* elf) { return elf_size_totals(*elf); },
                               [](const MachoView* macho) { return macho_size_totals(*macho); }},
                    file);
}

}  // namespace tessel
