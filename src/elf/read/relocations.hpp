// Relocation sections (SHT_REL, SHT_RELA, SHT_RELR) read entry by entry from the
// section's bytes, and the symbol table each one names through sh_link. Android's
// packed sections (SHT_ANDROID_REL, SHT_ANDROID_RELA: "APS2" and groups of SLEB128
// numbers) are decoded once into the same entries; SHT_ANDROID_RELR is SHT_RELR.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "elf/read/view.hpp"

namespace tessel {

enum class RelocationKind { Rel, Rela, Relr };

// The kind of a relocation section type; nothing for other types. The Android packed
// types give the kind of their entries (Rel, Rela).
std::optional<RelocationKind> relocation_kind(uint32_t section_type);
// The bytes of one entry (of one word for SHT_RELR).
uint64_t relocation_entry_size(RelocationKind kind, bool is64);

struct ElfRelocation {
  uint64_t offset = 0;
  uint64_t info = 0;
  // Sign-extended; 0 for SHT_REL.
  int64_t addend = 0;
};

// The fields packed into r_info. 64-bit MIPS packs three types and a special symbol
// into the low word (read in the file's byte order); every other machine has one type.
struct RelocationInfo {
  uint32_t sym = 0;
  uint32_t type = 0;
  bool three_types = false;
  uint8_t type2 = 0;
  uint8_t type3 = 0;
  uint8_t ssym = 0;
};

// A relocation section ready to be listed: its entries, where their symbols are looked
// up, and what keeps it from being listed.
struct ElfRelocationSection {
  RelocationKind kind = RelocationKind::Rel;
  // The section's bytes in the file's byte order; empty when `error` is set.
  ByteReader bytes;
  uint64_t count = 0;
  // The table sh_link names; null when it names none or one that cannot be used.
  const ElfSymbolTable* symbols = nullptr;
  // Why no entry can be listed (bytes outside the file, wrong sh_entsize).
  std::optional<Error> error;
  // Why the symbols cannot be named (a bad sh_link); the entries are still listed.
  std::optional<Error> symbols_error;
  // Bytes after the last whole entry.
  uint64_t trailing = 0;
  // The entries of an Android packed section, decoded; `count` is their number.
  std::optional<std::vector<ElfRelocation>> packed;
  // Why decoding a packed section stopped; the entries before it are listed.
  std::optional<Error> packed_error;
};

bool is_android_packed(uint32_t section_type);

// `section` must have one of the relocation types.
ElfRelocationSection relocation_section(const ElfView& elf, const ElfSectionHeader& section);

// Entry `index` (below `count`) of a SHT_REL or SHT_RELA section.
ElfRelocation read_relocation(const ElfRelocationSection& section, uint64_t index, bool is64);

RelocationInfo decode_relocation_info(uint64_t info, bool is64, uint16_t machine, bool big_endian);

// Calls `visit(address)` for every address a SHT_RELR section relocates, in order: an
// even word is an address, an odd word a bitmap of the next 63 (31) words after the
// last address; a bitmap before any address counts from address 0.
template <typename Visit>
void for_each_relr_address(const ElfRelocationSection& section, bool is64, Visit&& visit) {
  const uint64_t word_size = is64 ? 8 : 4;
  const uint64_t mask = is64 ? UINT64_MAX : UINT32_MAX;
  const unsigned bitmap_bits = is64 ? 63 : 31;
  uint64_t next = 0;
  for (uint64_t i = 0; i < section.count; ++i) {
    Cursor c(section.bytes, i * word_size);
    const uint64_t word = c.word(is64);
    if ((word & 1) == 0) {
      visit(word);
      next = (word + word_size) & mask;
      continue;
    }
    for (unsigned bit = 0; bit < bitmap_bits; ++bit) {
      if ((word >> (bit + 1)) & 1) visit((next + bit * word_size) & mask);
    }
    next = (next + bitmap_bits * word_size) & mask;
  }
}

}  // namespace tessel
