// A file's sizes in the few figures `index/sizes` rolls up across files: its bytes, and
// the bytes of its code, data and debug sections, and its symbols.
#pragma once

#include <cstdint>

#include "summary/read/decoded_file.hpp"

namespace tessel {

struct SizeTotals {
  uint64_t file_size = 0;
  // Sections of instructions (ELF SHF_EXECINSTR; Mach-O pure or some instructions).
  uint64_t code = 0;
  // Other allocated sections, zero-fill ones included, by their size in memory.
  uint64_t data = 0;
  // ELF .debug_* and .zdebug_* sections; Mach-O sections of the __DWARF segment.
  uint64_t debug = 0;
  // Entries of .symtab (else .dynsym); of LC_SYMTAB.
  uint64_t symbols = 0;
};

SizeTotals elf_size_totals(const ElfView& elf);
SizeTotals macho_size_totals(const MachoView& macho);
SizeTotals size_totals(DecodedFile file);

}  // namespace tessel
