// The relocation entries of a Mach-O section (relocation_info and its scattered form)
// and the types of each CPU.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "macho/read/constants.hpp"
#include "macho/read/view.hpp"

namespace tessel {

// The values of r_type for each CPU, in lists like those of constants.hpp.
#define TESSEL_MACHO_X86_64_RELOCATIONS(X) \
  X(X86_64_RELOC_UNSIGNED, 0)              \
  X(X86_64_RELOC_SIGNED, 1)                \
  X(X86_64_RELOC_BRANCH, 2)                \
  X(X86_64_RELOC_GOT_LOAD, 3)              \
  X(X86_64_RELOC_GOT, 4)                   \
  X(X86_64_RELOC_SUBTRACTOR, 5)            \
  X(X86_64_RELOC_SIGNED_1, 6)              \
  X(X86_64_RELOC_SIGNED_2, 7)              \
  X(X86_64_RELOC_SIGNED_4, 8)              \
  X(X86_64_RELOC_TLV, 9)

#define TESSEL_MACHO_ARM64_RELOCATIONS(X)     \
  X(ARM64_RELOC_UNSIGNED, 0)                  \
  X(ARM64_RELOC_SUBTRACTOR, 1)                \
  X(ARM64_RELOC_BRANCH26, 2)                  \
  X(ARM64_RELOC_PAGE21, 3)                    \
  X(ARM64_RELOC_PAGEOFF12, 4)                 \
  X(ARM64_RELOC_GOT_LOAD_PAGE21, 5)           \
  X(ARM64_RELOC_GOT_LOAD_PAGEOFF12, 6)        \
  X(ARM64_RELOC_POINTER_TO_GOT, 7)            \
  X(ARM64_RELOC_TLVP_LOAD_PAGE21, 8)          \
  X(ARM64_RELOC_TLVP_LOAD_PAGEOFF12, 9)       \
  X(ARM64_RELOC_ADDEND, 10)                   \
  X(ARM64_RELOC_AUTHENTICATED_POINTER, 11)

// i386.
#define TESSEL_MACHO_GENERIC_RELOCATIONS(X) \
  X(GENERIC_RELOC_VANILLA, 0)               \
  X(GENERIC_RELOC_PAIR, 1)                  \
  X(GENERIC_RELOC_SECTDIFF, 2)              \
  X(GENERIC_RELOC_PB_LA_PTR, 3)             \
  X(GENERIC_RELOC_LOCAL_SECTDIFF, 4)        \
  X(GENERIC_RELOC_TLV, 5)

#define TESSEL_MACHO_ARM_RELOCATIONS(X) \
  X(ARM_RELOC_VANILLA, 0)               \
  X(ARM_RELOC_PAIR, 1)                  \
  X(ARM_RELOC_SECTDIFF, 2)              \
  X(ARM_RELOC_LOCAL_SECTDIFF, 3)        \
  X(ARM_RELOC_PB_LA_PTR, 4)             \
  X(ARM_RELOC_BR24, 5)                  \
  X(ARM_THUMB_RELOC_BR22, 6)            \
  X(ARM_THUMB_32BIT_BRANCH, 7)          \
  X(ARM_RELOC_HALF, 8)                  \
  X(ARM_RELOC_HALF_SECTDIFF, 9)

#define TESSEL_MACHO_PPC_RELOCATIONS(X) \
  X(PPC_RELOC_VANILLA, 0)               \
  X(PPC_RELOC_PAIR, 1)                  \
  X(PPC_RELOC_BR14, 2)                  \
  X(PPC_RELOC_BR24, 3)                  \
  X(PPC_RELOC_HI16, 4)                  \
  X(PPC_RELOC_LO16, 5)                  \
  X(PPC_RELOC_HA16, 6)                  \
  X(PPC_RELOC_LO14, 7)                  \
  X(PPC_RELOC_SECTDIFF, 8)              \
  X(PPC_RELOC_PB_LA_PTR, 9)             \
  X(PPC_RELOC_HI16_SECTDIFF, 10)        \
  X(PPC_RELOC_LO16_SECTDIFF, 11)        \
  X(PPC_RELOC_HA16_SECTDIFF, 12)        \
  X(PPC_RELOC_JBSR, 13)                 \
  X(PPC_RELOC_LO14_SECTDIFF, 14)        \
  X(PPC_RELOC_LOCAL_SECTDIFF, 15)

TESSEL_MACHO_X86_64_RELOCATIONS(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_ARM64_RELOCATIONS(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_GENERIC_RELOCATIONS(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_ARM_RELOCATIONS(TESSEL_MACHO_CONSTANT)
TESSEL_MACHO_PPC_RELOCATIONS(TESSEL_MACHO_CONSTANT)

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

// The `count` entries of the table at file offset `offset`, in file order, or
// RELOCATIONS_OUTSIDE_ERROR when they do not all lie inside the file. The entries of
// x86-64 and arm64 files are never scattered; those of other CPUs are when the high
// bit of r_address is set.
Result<std::vector<MachoRelocation>> read_relocation_table(const MachoView& view, uint64_t offset, uint64_t count);

// The entries of `section` (reloff, nreloc).
Result<std::vector<MachoRelocation>> read_section_relocations(const MachoView& view, const MachoSection& section);

// The two tables of LC_DYSYMTAB, as in kernel extensions and old dylibs: the external
// entries (extreloff, nextrel), which name symbols, and the local ones (locreloff,
// nlocrel), which name sections. Their r_address counts from the first segment's
// address.
Result<std::vector<MachoRelocation>> read_external_relocations(const MachoView& view, const DysymtabCommand& dysymtab);
Result<std::vector<MachoRelocation>> read_local_relocations(const MachoView& view, const DysymtabCommand& dysymtab);

// True for the PAIR entry (i386, ARM, PPC) that carries the other half of the entry
// before it rather than a relocation of its own.
bool is_pair_relocation(uint32_t cputype, const MachoRelocation& entry);

// True for ARM_RELOC_HALF and ARM_RELOC_HALF_SECTDIFF, whose length field tells the
// half (bit 0: high) and the instruction set (bit 1: Thumb) instead of a size.
bool is_arm_half_relocation(uint32_t cputype, const MachoRelocation& entry);

// ARM64_RELOC_ADDEND, which carries the addend of the entry after it in its symbol number.
bool is_arm64_addend_relocation(uint32_t cputype, const MachoRelocation& entry);

}  // namespace tessel
