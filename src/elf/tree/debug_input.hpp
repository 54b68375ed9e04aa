// The debug sections of an ELF file as the DWARF reader takes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/plan_options.hpp"
#include "dwarf/read/records.hpp"
#include "dwarf/tree/split_units.hpp"
#include "elf/read/view.hpp"

namespace tessel {

// The name a debug section is decoded by: a `.zdebug_` section's is its `.debug_` name.
std::string debug_section_name(std::string_view name);

// The debug sections with bytes in the file, by their names; compressed ones
// decompressed, those of a relocatable file with their relocations applied.
DwarfInput elf_debug_input(const ElfView& elf);

// The debug sections of the ELF file at `path`, read from a private copy; nothing when it
// cannot be read or is no ELF file.
std::optional<HeldDwarfInput> read_elf_debug_input(const std::string& path);

// Where the split units of a file planned with `options` are looked for, read as ELF
// files; nothing for a file planned without a path.
std::optional<SplitUnitPlaces> elf_split_unit_places(const PlanOptions& options);

}  // namespace tessel
