#include "macho/read/relocations.hpp"

#include "base/named_values.hpp"
#include "macho/read/constants.hpp"

namespace tessel {

namespace {

constexpr uint32_t R_SCATTERED = 0x80000000;

constexpr NamedValue X86_64_TYPES[] = {
    {0, "X86_64_RELOC_UNSIGNED"}, {1, "X86_64_RELOC_SIGNED"},   {2, "X86_64_RELOC_BRANCH"},
    {3, "X86_64_RELOC_GOT_LOAD"}, {4, "X86_64_RELOC_GOT"},      {5, "X86_64_RELOC_SUBTRACTOR"},
    {6, "X86_64_RELOC_SIGNED_1"}, {7, "X86_64_RELOC_SIGNED_2"}, {8, "X86_64_RELOC_SIGNED_4"},
    {9, "X86_64_RELOC_TLV"},
};

constexpr NamedValue ARM64_TYPES[] = {
    {0, "ARM64_RELOC_UNSIGNED"},
    {1, "ARM64_RELOC_SUBTRACTOR"},
    {2, "ARM64_RELOC_BRANCH26"},
    {3, "ARM64_RELOC_PAGE21"},
    {4, "ARM64_RELOC_PAGEOFF12"},
    {5, "ARM64_RELOC_GOT_LOAD_PAGE21"},
    {6, "ARM64_RELOC_GOT_LOAD_PAGEOFF12"},
    {7, "ARM64_RELOC_POINTER_TO_GOT"},
    {8, "ARM64_RELOC_TLVP_LOAD_PAGE21"},
    {9, "ARM64_RELOC_TLVP_LOAD_PAGEOFF12"},
    {10, "ARM64_RELOC_ADDEND"},
    {11, "ARM64_RELOC_AUTHENTICATED_POINTER"},
};

constexpr NamedValue GENERIC_TYPES[] = {
    {0, "GENERIC_RELOC_VANILLA"},        {1, "GENERIC_RELOC_PAIR"},      {2, "GENERIC_RELOC_SECTDIFF"},
    {3, "GENERIC_RELOC_PB_LA_PTR"},      {4, "GENERIC_RELOC_LOCAL_SECTDIFF"}, {5, "GENERIC_RELOC_TLV"},
};

constexpr NamedValue ARM_TYPES[] = {
    {0, "ARM_RELOC_VANILLA"},       {1, "ARM_RELOC_PAIR"},           {2, "ARM_RELOC_SECTDIFF"},
    {3, "ARM_RELOC_LOCAL_SECTDIFF"}, {4, "ARM_RELOC_PB_LA_PTR"},     {5, "ARM_RELOC_BR24"},
    {6, "ARM_THUMB_RELOC_BR22"},    {7, "ARM_THUMB_32BIT_BRANCH"},   {8, "ARM_RELOC_HALF"},
    {9, "ARM_RELOC_HALF_SECTDIFF"},
};

constexpr NamedValue PPC_TYPES[] = {
    {0, "PPC_RELOC_VANILLA"},        {1, "PPC_RELOC_PAIR"},           {2, "PPC_RELOC_BR14"},
    {3, "PPC_RELOC_BR24"},           {4, "PPC_RELOC_HI16"},           {5, "PPC_RELOC_LO16"},
    {6, "PPC_RELOC_HA16"},           {7, "PPC_RELOC_LO14"},           {8, "PPC_RELOC_SECTDIFF"},
    {9, "PPC_RELOC_PB_LA_PTR"},      {10, "PPC_RELOC_HI16_SECTDIFF"}, {11, "PPC_RELOC_LO16_SECTDIFF"},
    {12, "PPC_RELOC_HA16_SECTDIFF"}, {13, "PPC_RELOC_JBSR"},          {14, "PPC_RELOC_LO14_SECTDIFF"},
    {15, "PPC_RELOC_LOCAL_SECTDIFF"},
};

NameTable relocation_types(uint32_t cputype) {
  switch (cputype) {
    case CPU_TYPE_X86_64: return X86_64_TYPES;
    case CPU_TYPE_ARM64:
    case CPU_TYPE_ARM64_32: return ARM64_TYPES;
    case CPU_TYPE_X86: return GENERIC_TYPES;
    case CPU_TYPE_ARM: return ARM_TYPES;
    case CPU_TYPE_PPC:
    case CPU_TYPE_PPC64: return PPC_TYPES;
  }
  return {};
}

bool has_scattered_entries(uint32_t cputype) { return cputype != CPU_TYPE_X86_64 && cputype != CPU_TYPE_ARM64; }

// r_scattered:1 r_pcrel:1 r_length:2 r_type:4 r_address:24, from the high bit down,
// whatever the byte order of the file.
MachoRelocation scattered_entry(uint32_t word0, uint32_t word1) {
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

Result<std::vector<MachoRelocation>> read_section_relocations(const MachoView& view, const MachoSection& section) {
  std::optional<ByteReader> table = view.file.sub(section.reloff, RELOCATION_INFO_SIZE * section.nreloc);
  if (!table) return format_error(RELOCATIONS_OUTSIDE_ERROR, section.reloff);
  const bool scattered_possible = has_scattered_entries(view.header.cputype);
  std::vector<MachoRelocation> entries;
  entries.reserve(section.nreloc);
  Cursor cursor(*table, 0);
  for (uint32_t i = 0; i < section.nreloc; ++i) {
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

bool is_pair_relocation(uint32_t cputype, const MachoRelocation& entry) {
  constexpr uint8_t PAIR = 1;
  return (cputype == CPU_TYPE_X86 || cputype == CPU_TYPE_ARM || cputype == CPU_TYPE_PPC || cputype == CPU_TYPE_PPC64) &&
         entry.type == PAIR;
}

bool is_arm_half_relocation(uint32_t cputype, const MachoRelocation& entry) {
  constexpr uint8_t ARM_RELOC_HALF = 8;
  constexpr uint8_t ARM_RELOC_HALF_SECTDIFF = 9;
  return cputype == CPU_TYPE_ARM && (entry.type == ARM_RELOC_HALF || entry.type == ARM_RELOC_HALF_SECTDIFF);
}

std::optional<std::string_view> macho_relocation_type_name(uint32_t cputype, uint8_t type) {
  return find_name(relocation_types(cputype), type);
}

}  // namespace tessel
