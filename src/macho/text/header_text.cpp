/*
 * Turns the fields of Mach-O and universal headers into text, as names or plain numbers.
 * header_text pads the field texts into one row under a fixed heading, and fat_slice_name takes
 * the symbolic forms to label a slice. A CPU subtype number has a meaning only within its CPU
 * type, so the subtype path first drops the top byte, then checks the type, then searches the
 * table of that type. Values without a name get a fallback phrase, or a hex word in the case of
 * header flags.
 */
#include "macho/text/header_text.hpp"

#include <vector>

#include "macho/text/constant_names.hpp"
#include "macho/text/text_layout.hpp"
#include "macho/read/constants.hpp"

namespace tessel {

namespace {

// Reverses the four bytes for the numeric form of a magic: 0xfeedfacf becomes 0xcffaedfe.
uint32_t byte_swapped(uint32_t value) { return __builtin_bswap32(value); }

// Shared by the type and the subtype text, so an unknown CPU type reads the same in both columns.
constexpr const char* UNEXPECTED_CPU_TYPE = "Unexpected cpu type";

// The same number names different chips from table to table: 3 is VAX750 here, ALL in
// I386_SUBTYPES and R2800 in MIPS_SUBTYPES.
constexpr NamedValue VAX_SUBTYPES[] = {
    {0, "ALL"},     {1, "VAX780"},  {2, "VAX785"},   {3, "VAX750"},  {4, "VAX730"},
    {5, "UVAXI"},   {6, "UVAXII"},  {7, "VAX8200"},  {8, "VAX8500"}, {9, "VAX8600"},
    {10, "VAX8650"}, {11, "VAX8800"}, {12, "UVAXIII"},
};
constexpr NamedValue MC680X0_SUBTYPES[] = {{1, "ALL"}, {2, "MC68040"}, {3, "MC68030_ONLY"}};
// The numbers hold a family in the low four bits and a model above it: 54 is 6 + (3 << 4),
// PENTII_M3.
constexpr NamedValue I386_SUBTYPES[] = {
    {3, "ALL"},         {4, "486"},           {5, "586"},          {8, "PENTIUM_3"},
    {9, "PENTIUM_M"},   {10, "PENTIUM_4"},    {11, "ITANIUM"},     {12, "XEON"},
    {22, "PENTPRO"},    {24, "PENTIUM_3_M"},  {26, "PENTIUM_4_M"}, {27, "ITANIUM_2"},
    {28, "XEON_MP"},    {40, "PENTIUM_3_XEON"}, {54, "PENTII_M3"}, {86, "PENTII_M5"},
    {103, "CELERON"},   {119, "CELERON_MOBILE"}, {132, "486SX"},
};
constexpr NamedValue X86_64_SUBTYPES[] = {{3, "ALL"}, {4, "ARCH1"}, {8, "Haswell"}};
constexpr NamedValue MIPS_SUBTYPES[] = {
    {0, "ALL"},    {1, "R2300"}, {2, "R2600"},  {3, "R2800"},
    {4, "R2000A"}, {5, "R2000"}, {6, "R3000A"}, {7, "R3000"},
};
constexpr NamedValue MC98000_SUBTYPES[] = {{0, "ALL"}, {1, "MC98601"}};
constexpr NamedValue HPPA_SUBTYPES[] = {{0, "ALL"}, {1, "7100LC"}};
constexpr NamedValue ARM_SUBTYPES[] = {
    {0, "ALL"},    {5, "V4T"},  {6, "V6"},   {7, "V5TEJ"}, {8, "XSCALE"},
    {9, "V7"},     {10, "V7F"}, {11, "V7S"}, {12, "V7K"},  {13, "V8"},
    {14, "V6M"},   {15, "V7M"}, {16, "V7EM"}, {17, "V8M"},
};
constexpr NamedValue ARM64_SUBTYPES[] = {{0, "ALL"}, {1, "V8"}, {2, "E"}};
constexpr NamedValue ARM64_32_SUBTYPES[] = {{0, "ALL"}, {1, "V8"}};
constexpr NamedValue MC88000_SUBTYPES[] = {{0, "ALL"}, {1, "MC88100"}, {2, "MC88110"}};
constexpr NamedValue I860_SUBTYPES[] = {{0, "ALL"}, {1, "860"}};
constexpr NamedValue PPC_SUBTYPES[] = {
    {0, "ALL"},  {1, "601"}, {2, "602"},   {3, "603"},   {4, "603E"},
    {5, "603EV"}, {6, "604"}, {7, "604E"}, {8, "620"},   {9, "750"},
    {10, "7400"}, {11, "7450"}, {100, "970"},
};

struct SubtypeTable {
  uint32_t cputype;
  NameTable names;
};

// SPARC, ALPHA and PPC64 have no row because cpu_subtype_name answers for them before it searches
// here.
constexpr SubtypeTable SUBTYPE_TABLES[] = {
    {CPU_TYPE_VAX, VAX_SUBTYPES},         {CPU_TYPE_MC680X0, MC680X0_SUBTYPES},
    {CPU_TYPE_X86, I386_SUBTYPES},       {CPU_TYPE_X86_64, X86_64_SUBTYPES},
    {CPU_TYPE_MIPS, MIPS_SUBTYPES},       {CPU_TYPE_MC98000, MC98000_SUBTYPES},
    {CPU_TYPE_HPPA, HPPA_SUBTYPES},       {CPU_TYPE_ARM, ARM_SUBTYPES},
    {CPU_TYPE_ARM64, ARM64_SUBTYPES},     {CPU_TYPE_ARM64_32, ARM64_32_SUBTYPES},
    {CPU_TYPE_MC88000, MC88000_SUBTYPES}, {CPU_TYPE_I860, I860_SUBTYPES},
    {CPU_TYPE_PPC, PPC_SUBTYPES},
};

// The subtype names of a known CPU type; empty for a type without names (ANY).
NameTable subtype_names(uint32_t cputype) {
  for (const SubtypeTable& table : SUBTYPE_TABLES) {
    if (table.cputype == cputype) return table.names;
  }
  return {};
}

// Clears the top byte, which carries capability bits: 0x80000002 becomes 2, which ARM64_SUBTYPES
// can match.
uint32_t subtype_without_capabilities(uint32_t cpusubtype) { return cpusubtype & 0x00ffffff; }

std::string cpu_subtype_name(uint32_t cputype, uint32_t subtype) {
  // The type is checked first, so that an unknown type is not reported as an unknown subtype.
  if (!find_name(CPU_TYPE_NAMES, cputype)) return UNEXPECTED_CPU_TYPE;
  // Without this case these types would get an empty table and end as unknown subtypes.
  if (cputype == CPU_TYPE_SPARC || cputype == CPU_TYPE_ALPHA || cputype == CPU_TYPE_PPC64) {
    return "ALL";
  }
  return name_or(subtype_names(cputype), subtype, "Unknown cpu subtype");
}

// The leftover word of the header flags is deliberately this wide.
constexpr size_t HEADER_FLAGS_LEFTOVER_WIDTH = 80;

}  // namespace

std::string magic_text(uint32_t magic, bool symbolic) {
  // Only the printed number is swapped; the name lookup needs the value as given.
  if (!symbolic) return hex(byte_swapped(magic));
  return name_or(THIN_MAGIC_NAMES, magic, "Unexpected macho header");
}

std::string fat_magic_text(uint32_t magic, bool symbolic) {
  if (!symbolic) return hex(byte_swapped(magic));
  return name_or(FAT_MAGIC_NAMES, magic, "Unexpected macho fat header");
}

std::string cpu_type_text(uint32_t cputype, bool symbolic) {
  if (!symbolic) return dec(cputype);
  return name_or(CPU_TYPE_NAMES, cputype, UNEXPECTED_CPU_TYPE);
}

std::string cpu_subtype_text(uint32_t cputype, uint32_t cpusubtype, bool symbolic) {
  const uint32_t subtype = subtype_without_capabilities(cpusubtype);
  if (!symbolic) return dec(subtype);
  return cpu_subtype_name(cputype, subtype);
}

std::string file_type_text(uint32_t filetype, bool symbolic) {
  if (!symbolic) return dec(filetype);
  return name_or(FILE_TYPE_NAMES, filetype, "Unexpected filetype");
}

std::string header_flags_text(uint32_t flags, bool symbolic) {
  if (!symbolic) return hex_padded(flags, 10);
  std::vector<std::string> words;
  const uint64_t leftover = collect_flag_names(HEADER_FLAG_NAMES, flags, words);
  // With flags 0 no name is collected, so a padded zero keeps the column from being empty.
  // Otherwise the hex word appears only for bits that have no name.
  if (flags == 0 || leftover != 0) {
    words.push_back(hex_padded(leftover, HEADER_FLAGS_LEFTOVER_WIDTH));
  }
  return join(words, " ");
}

// ---- Headers ----

std::string header_text(const MachoHeader& header, bool symbolic) {
  // The widths match the columns of the heading below, counting one space before each cell, and
  // must change together with it.
  const std::vector<std::string> columns = {
      pad_left(magic_text(header.magic, symbolic), 10),
      pad_left(cpu_type_text(header.cputype, symbolic), 8),
      pad_left(cpu_subtype_text(header.cputype, header.cpusubtype, symbolic), 10),
      pad_left(file_type_text(header.filetype, symbolic), 11),
      pad_left(dec(header.ncmds), 5),
      pad_left(dec(header.sizeofcmds), 10),
      pad_left(header_flags_text(header.flags, symbolic), 10),
  };
  return "Mach header\n"
         "      magic  cputype cpusubtype    filetype ncmds sizeofcmds      flags\n"
         " " + join(columns, " ") + "\n";
}

std::string fat_header_text(uint32_t magic, uint32_t nfat_arch, bool symbolic) {
  return "     magic " + fat_magic_text(magic, symbolic) + "\n nfat_arch " + dec(nfat_arch) + "\n";
}

std::string fat_slice_name(uint64_t index, uint32_t cputype, uint32_t cpusubtype) {
  std::string subtype = cpu_subtype_text(cputype, cpusubtype, true);
  // ALL adds nothing to the type, so it is left out; subtype 2 of CPU_TYPE_ARM64 does append E to
  // the type name.
  if (subtype == "ALL" || subtype == "ANY") subtype.clear();
  return "0" + dec(index) + " " + cpu_type_text(cputype, true) + subtype;
}

}  // namespace tessel
