// The relocation entries of a Mach-O section (relocation_info and its scattered form)
// and the names of their types per CPU.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "macho/read/view.hpp"

namespace tessel {

inline constexpr char RELOCATIONS_OUTSIDE_ERROR[] = "Relocation entries are outside the file";

struct MachoRelocation {
  // r_address: the offset in the section of the bytes relocated (24 bits in a
  // scattered entry).
  uint32_t address = 0;
  bool scattered = false;
  bool pcrel = false;
  uint8_t length = 0;  // log2 of the relocated size: 0 byte, 1 word, 2 long, 3 quad
  bool is_extern = false;  // plain entries only
  uint8_t type = 0;        // a value of the CPU's own relocation type list
  // Plain entries: a symbol index when extern, else a section number from 1 (0 for
  // none); for ARM64_RELOC_ADDEND the addend.
  uint32_t symbolnum = 0;
  uint32_t value = 0;  // scattered entries: the address the entry refers to
};

// The entries of `section` in file order, or RELOCATIONS_OUTSIDE_ERROR when they do
// not all lie inside the file. The entries of x86-64 and arm64 files are never
// scattered; those of other CPUs are when the high bit of r_address is set.
Result<std::vector<MachoRelocation>> read_section_relocations(const MachoView& view, const MachoSection& section);

// True for the PAIR entry (i386, ARM, PPC) that carries the other half of the entry
// before it rather than a relocation of its own.
bool is_pair_relocation(uint32_t cputype, const MachoRelocation& entry);

// True for ARM_RELOC_HALF and ARM_RELOC_HALF_SECTDIFF, whose length field tells the
// half (bit 0: high) and the instruction set (bit 1: Thumb) instead of a size.
bool is_arm_half_relocation(uint32_t cputype, const MachoRelocation& entry);

// X86_64_RELOC_*, ARM64_RELOC_*, GENERIC_RELOC_* (i386), ARM_RELOC_* or PPC_RELOC_*;
// nothing for a type or CPU without a name.
std::optional<std::string_view> macho_relocation_type_name(uint32_t cputype, uint8_t type);

}  // namespace tessel
