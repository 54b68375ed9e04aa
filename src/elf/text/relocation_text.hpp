// Texts of relocation sections: `relocations.human_readable` names each entry's type
// and symbol, laid out like `readelf -rW`; `relocations.raw` gives the entries' fields
// as numbers. SHT_RELR sections list the addresses their entries relocate.
#pragma once

#include <optional>
#include <string>

#include "base/sink.hpp"
#include "base/unsupported_items.hpp"
#include "elf/read/relocations.hpp"
#include "elf/read/view.hpp"

namespace tessel {

// Writes one row (one block) at a time, with a checkpoint after each.
void append_relocations(Sink& sink, const ElfRelocationSection& section, const ElfView& elf, bool human);

// A relocation as a listing shows it after the instruction it patches: the type name,
// a tab and the symbol with its addend ("R_X86_64_PLT32\tstrcpy-0x4").
std::string relocation_note_text(const ElfRelocation& relocation, const ElfRelocationSection& section,
                                 const ElfView& elf);

// The name of the relocation's symbol (a section symbol by its section's name); nothing
// when the entry has no symbol or its index lies outside the table.
std::optional<std::string> relocation_symbol_name(const ElfRelocation& relocation, const ElfRelocationSection& section,
                                                  const ElfView& elf);

// Records every relocation type of the section that has no name for the file's machine,
// once each; one pass over the entries, made while planning.
void record_relocation_unsupported(const ElfRelocationSection& section, const ElfView& elf,
                                   UnsupportedItems& unsupported);

}  // namespace tessel
