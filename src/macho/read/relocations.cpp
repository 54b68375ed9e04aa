/*
 * Decodes relocation tables into one record type that serves both entry forms. The section,
 * external and local readers only choose an offset and a count; read_relocation_table takes that
 * range of the file and picks the scattered or plain layout entry by entry. The predicates at the
 * end need the CPU type beside the entry, because each CPU numbers its relocation types on its
 * own.
 */
#include "macho/read/relocations.hpp"


namespace tessel {

namespace {

constexpr uint32_t R_SCATTERED = 0x80000000;

// On the two CPUs named here the high bit of the first word is part of the address, so it must not
// select the scattered layout.
bool has_scattered_entries(uint32_t cputype) { return cputype != CPU_TYPE_X86_64 && cputype != CPU_TYPE_ARM64; }

// r_scattered:1 r_pcrel:1 r_length:2 r_type:4 r_address:24, from the high bit down,
// whatever the byte order of the file.
MachoRelocation scattered_entry(uint32_t word0, uint32_t word1) {
  // A first word of 0xA4000010 gives pcrel 0, length 2, type 4 and address 0x10.
  MachoRelocation entry;
  entry.scattered = true;
  entry.pcrel = (word0 >> 30) & 1;
  entry.length = (word0 >> 28) & 3;
  entry.type = (word0 >> 24) & 0xf;
  entry.address = word0 & 0xffffff;
  entry.value = word1;
  return entry;
}

// The bit fields of the second word are allocated from the low bit up in
// little-endian files and from the high bit down in big-endian ones.
MachoRelocation plain_entry(uint32_t word0, uint32_t word1, bool big_endian) {
  MachoRelocation entry;
  entry.address = word0;
  // Symbol 5, pcrel, length 2, extern, type 2 is 0x000005D2 in a big-endian file and 0x2D000005 in
  // a little-endian one.
  if (big_endian) {
    entry.symbolnum = word1 >> 8;
    entry.pcrel = (word1 >> 7) & 1;
    entry.length = (word1 >> 5) & 3;
    entry.is_extern = (word1 >> 4) & 1;
    entry.type = word1 & 0xf;
  } else {
    entry.symbolnum = word1 & 0xffffff;
    entry.pcrel = (word1 >> 24) & 1;
    entry.length = (word1 >> 25) & 3;
    entry.is_extern = (word1 >> 27) & 1;
    entry.type = word1 >> 28;
  }
  return entry;
}

}  // namespace

Result<std::vector<MachoRelocation>> read_relocation_table(const MachoView& view, uint64_t offset, uint64_t count) {
  std::optional<ByteReader> table = view.file.sub(offset, RELOCATION_INFO_SIZE * count);
  if (!table) return format_error(RELOCATIONS_OUTSIDE_ERROR, offset);
  const bool scattered_possible = has_scattered_entries(view.header.cputype);
  std::vector<MachoRelocation> entries;
  entries.reserve(count);
  Cursor cursor(*table, 0);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t word0 = cursor.u32();
    const uint32_t word1 = cursor.u32();
    if (scattered_possible && (word0 & R_SCATTERED)) {
      entries.push_back(scattered_entry(word0, word1));
    } else {
      entries.push_back(plain_entry(word0, word1, table->big_endian()));
    }
  }
  return entries;
}

Result<std::vector<MachoRelocation>> read_section_relocations(const MachoView& view, const MachoSection& section) {
  return read_relocation_table(view, section.reloff, section.nreloc);
}

Result<std::vector<MachoRelocation>> read_external_relocations(const MachoView& view, const DysymtabCommand& dysymtab) {
  return read_relocation_table(view, dysymtab.extreloff, dysymtab.nextrel);
}

Result<std::vector<MachoRelocation>> read_local_relocations(const MachoView& view, const DysymtabCommand& dysymtab) {
  return read_relocation_table(view, dysymtab.locreloff, dysymtab.nlocrel);
}

bool is_pair_relocation(uint32_t cputype, const MachoRelocation& entry) {
  switch (cputype) {
    case CPU_TYPE_X86: return entry.type == GENERIC_RELOC_PAIR;
    case CPU_TYPE_ARM: return entry.type == ARM_RELOC_PAIR;
    case CPU_TYPE_PPC:
    case CPU_TYPE_PPC64: return entry.type == PPC_RELOC_PAIR;
  }
  // The x86-64 and arm64 lists have no PAIR; their type 1 is SIGNED or SUBTRACTOR, a relocation of
  // its own.
  return false;
}

bool is_arm_half_relocation(uint32_t cputype, const MachoRelocation& entry) {
  // Without the CPU test, types 8 and 9 would also match X86_64_RELOC_SIGNED_4 and
  // X86_64_RELOC_TLV.
  return cputype == CPU_TYPE_ARM && (entry.type == ARM_RELOC_HALF || entry.type == ARM_RELOC_HALF_SECTDIFF);
}

bool is_arm64_addend_relocation(uint32_t cputype, const MachoRelocation& entry) {
  return (cputype == CPU_TYPE_ARM64 || cputype == CPU_TYPE_ARM64_32) && entry.type == ARM64_RELOC_ADDEND;
}

}  // namespace tessel
