/*
 * Renders the parts of a Mach-O file as text: small functions turn single values into names or
 * numbers, and larger ones assemble headers, load commands, sections and symbols from them. Where
 * a `symbolic` flag exists, block functions pass it down to the value functions, which then choose
 * between a table lookup with a fallback string and the plain number. Most blocks go through
 * labelled_lines, which expects labels that are already padded. Load command functions walk a
 * Cursor from offset 0 in structure order, beginning with read_head. A string that cannot be read
 * makes the whole block an empty optional. The tables are constant, and nothing is remembered
 * between calls.
 */
#include "macho_render/macho_printer.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "base/named_values.hpp"
#include "base/text.hpp"
#include "reader/macho_constants.hpp"

namespace tessel {

namespace {

// When the value is not in the table only the fallback is returned, so the number is lost from the
// text.
std::string name_or(NameTable table, uint32_t value, std::string_view fallback) {
  return std::string(find_name(table, value).value_or(fallback));
}

uint32_t byte_swapped(uint32_t value) { return __builtin_bswap32(value); }

// ---- CPU types and subtypes ----

constexpr const char* UNEXPECTED_CPU_TYPE = "Unexpected cpu type";

constexpr NamedValue VAX_SUBTYPES[] = {
    {0, "ALL"},     {1, "VAX780"},  {2, "VAX785"},   {3, "VAX750"},  {4, "VAX730"},
    {5, "UVAXI"},   {6, "UVAXII"},  {7, "VAX8200"},  {8, "VAX8500"}, {9, "VAX8600"},
    {10, "VAX8650"}, {11, "VAX8800"}, {12, "UVAXIII"},
};
constexpr NamedValue MC680X0_SUBTYPES[] = {{1, "ALL"}, {2, "MC68040"}, {3, "MC68030_ONLY"}};
// Intel subtypes hold the family in the low four bits and the model above them: 22 is 6 + (1 <<
// 4), family 6 model 1, and 54 is 6 + (3 << 4), family 6 model 3.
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

// Ties a CPU type to its own subtype names, since a subtype number means nothing alone: 9 is "V7"
// for ARM, "750" for PowerPC and "PENTIUM_M" for 32-bit x86.
struct SubtypeTable {
  uint32_t cputype;
  NameTable names;
};

// A type missing here gets "Unknown cpu subtype" for every subtype unless cpu_subtype_name handles
// it before the lookup, so a new CPU type needs an entry in one of the two places.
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
  // An empty table finds no name, so the caller's fallback string takes over.
  return {};
}

// The top byte of a subtype carries capability bits, not the subtype: 0x80000003 becomes 3, which
// x86-64 lists as "ALL".
uint32_t subtype_without_capabilities(uint32_t cpusubtype) { return cpusubtype & 0x00ffffff; }

std::string cpu_subtype_name(uint32_t cputype, uint32_t subtype) {
  // The CPU type is checked first, so an unknown type is reported as such and not as an unknown
  // subtype.
  if (!find_name(CPU_TYPE_NAMES, cputype)) return UNEXPECTED_CPU_TYPE;
  // These types have no table of their own; whatever the subtype number, the answer is "ALL".
  if (cputype == CPU_TYPE_SPARC || cputype == CPU_TYPE_ALPHA || cputype == CPU_TYPE_PPC64) {
    return "ALL";
  }
  return name_or(subtype_names(cputype), subtype, "Unknown cpu subtype");
}

// ---- Header flags ----

// The leftover word of the header flags is deliberately this wide.
constexpr size_t HEADER_FLAGS_LEFTOVER_WIDTH = 80;

// ---- Sections and segments ----

constexpr NamedValue SECTION_ATTRIBUTES[] = {
    {0x80000000, "PURE_INSTRUCTIONS"},
    {0x40000000, "NO_TOC"},
    {0x20000000, "STRIP_STATIC_SYMS"},
    {0x10000000, "NO_DEAD_STRIP"},
    {0x08000000, "LIVE_SUPPORT"},
    {0x04000000, "SELF_MODIFYING_CODE"},
    {0x02000000, "DEBUG"},
    {0x400, "SOME_INSTRUCTIONS"},
    {0x200, "EXT_RELOC"},
    {0x100, "LOC_RELOC"},
};

constexpr NamedValue SEGMENT_FLAGS[] = {
    {0x1, "HIGHVM"},
    {0x2, "FVMLIB"},
    {0x4, "NORELOC"},
    {0x8, "PROTECTED_VERSION_1"},
    {0x10, "SG_READ_ONLY"},
};

// ---- Build versions ----

constexpr NamedValue PLATFORMS[] = {
    {1, "MACOS"},         {2, "IOS"},            {3, "TVOS"},
    {4, "WATCHOS"},       {5, "BRIDGEOS"},       {6, "MACCATALYST"},
    {7, "IOSSIMULATOR"},  {8, "TVOSSIMULATOR"},  {9, "WATCHOSSIMULATOR"},
    {10, "DRIVERKIT"},    {11, "XROS"},          {12, "XROSSIMULATOR"},
};

constexpr NamedValue TOOLS[] = {{1, "clang"}, {2, "swift"}, {3, "LD"}};

// ---- Symbol types ----

constexpr NamedValue SYMBOL_TYPE_FIELDS[] = {
    {0, "N_UNDF"}, {1, "N_ABS"}, {5, "N_INDR"}, {6, "N_PBUD"}, {7, "N_SECT"},
};

// ---- Text layout ----

using LabelledLine = std::pair<std::string_view, std::string>;

// Each label (already right-aligned) followed by its value and a newline.
std::string labelled_lines(std::initializer_list<LabelledLine> lines) {
  std::string out;
  for (const auto& [label, value] : lines) {
    // Nothing is put between label and value, so each label must bring its own trailing space.
    out.append(label);
    out.append(value);
    out.push_back('\n');
  }
  return out;
}

// The width counts the "0x" prefix, so 16 leaves room for fourteen digits: 0x1000 becomes
// 0x00000000001000.
std::string hex16(uint64_t value) { return hex_padded(value, 16); }

// Valid for 0 to 99 only, since a larger value would give a first character that is not a digit.
// The callers pass hours, minutes and seconds, which stay below 60; 7 becomes "07".
std::string two_digits(unsigned value) {
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// ---- Dates ----

struct CivilDate {
  uint64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// Proleptic Gregorian date of a day counted from 1970-01-01, using eras of 400
// years that start on March 1st so that the leap day ends each year.
CivilDate civil_from_days(uint64_t days_since_epoch) {
  // Worked through for day 0 in the steps below: days is 719468.
  const uint64_t days = days_since_epoch + 719468;  // days since 0000-03-01
  // An era of 400 years has 146097 days, after which the calendar repeats. Day 719468 lies in era
  // 4, with 719468 - 4 * 146097 = 135080 as the day of the era.
  const uint64_t era = days / 146097;
  const uint64_t day_of_era = days % 146097;
  // Takes out the leap days so that dividing by 365 gives a year from 0 to 399. The terms remove
  // one day per four years, give one back per century, and remove the last day of the era, which
  // would otherwise count as year 400. For 135080 this is (135080 - 92 + 3 - 0) / 365 = 369.
  const uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  // Subtracts the days of the full years before this one, leap days included: 135080 - (134685 +
  // 92 - 3) = 306, counted from March 1st as 0.
  const uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // From March on, month lengths repeat as 31, 30, 31, 30, 31, which is 153 days per five months,
  // so a linear formula finds the month. Day 306 gives 1532 / 153 = 10, with March as 0.
  const uint64_t month_from_march = (5 * day_of_year + 2) / 153;
  // (153 * m + 2) / 5 is the day of the year on which month m starts. For month 10 that is 306, so
  // the day is 306 - 306 + 1 = 1.
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  // Months 0 to 9 are March to December; 10 and 11 wrap round to January and February. Month 10
  // becomes 1.
  const auto month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3
                                                                 : month_from_march - 9);
  // January and February still belong to the March-based year that began the year before, so they
  // need one more: 369 + 4 * 400 + 1 = 1970.
  const uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

constexpr const char* WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "%a %b %e %H:%M:%S %Y" of a UTC time.
std::string utc_date_text(uint64_t seconds) {
  const uint64_t days = seconds / 86400;
  const auto time_of_day = static_cast<unsigned>(seconds % 86400);
  const CivilDate date = civil_from_days(days);
  const char* weekday = WEEKDAYS[(days + 4) % 7];  // 1970-01-01 was a Thursday
  // The day is padded with a space while the time parts get a leading zero, so 0 seconds gives
  // "Thu Jan  1 00:00:00 1970". A time of day of 3661 splits into 3661 / 3600 = 1, 61 % 60 = 1 and
  // 3661 % 60 = 1, shown as 01:01:01. Months count from 1 and the table from 0, hence the
  // subtraction.
  return std::string(weekday) + " " + MONTHS[date.month - 1] + " " +
         pad_left(dec(date.day), 2) + " " + two_digits(time_of_day / 3600) + ":" +
         two_digits(time_of_day / 60 % 60) + ":" + two_digits(time_of_day % 60) + " " +
         dec(date.year);
}

// ---- Load command fields ----

struct CommandHead {
  uint32_t cmd;
  uint32_t cmdsize;
};

// Takes the cursor by reference and leaves it at byte 8, where the callers go on with their own
// fields.
CommandHead read_head(Cursor& cursor) {
  const uint32_t cmd = cursor.u32();
  const uint32_t cmdsize = cursor.u32();
  return {cmd, cmdsize};
}

// The string at `offset` of a command followed by that offset.
std::optional<std::string> command_string_with_offset(const ByteReader& command, uint32_t offset) {
  std::optional<std::string> text = load_command_string(command.data(), offset);
  // A missing string is passed on as nothing, so no caller prints an offset without its text.
  if (!text) return std::nullopt;
  return *text + " (offset " + dec(offset) + ")";
}

}  // namespace

// ---- Names and flags vocabulary ----

std::string magic_text(uint32_t magic, bool symbolic) {
  // The numeric form shows the bytes in reverse order: 0xfeedfacf is printed from 0xcffaedfe. The
  // symbolic lookup uses the value as it came in.
  if (!symbolic) return hex(byte_swapped(magic));
  return name_or(THIN_MAGIC_NAMES, magic, "Unexpected macho header");
}

std::string fat_magic_text(uint32_t magic, bool symbolic) {
  if (!symbolic) return hex(byte_swapped(magic));
  return name_or(FAT_MAGIC_NAMES, magic, "Unexpected macho fat header");
}

std::string cpu_type_text(uint32_t cputype, bool symbolic) {
  // Printed as an unsigned decimal, so the x86-64 type 0x01000007 shows as 16777223.
  if (!symbolic) return dec(cputype);
  return name_or(CPU_TYPE_NAMES, cputype, UNEXPECTED_CPU_TYPE);
}

std::string cpu_subtype_text(uint32_t cputype, uint32_t cpusubtype, bool symbolic) {
  // The capability bits are dropped before the choice of form, so the numeric text lacks them as
  // well.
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
  // Without any flag the word list would be empty and the column blank, so a zero is written in
  // that case too. Otherwise the number appears only when some bits have no name.
  if (flags == 0 || leftover != 0) {
    words.push_back(hex_padded(leftover, HEADER_FLAGS_LEFTOVER_WIDTH));
  }
  return join(words, " ");
}

std::string load_command_name(uint32_t cmd) { return name_or(LOAD_COMMAND_NAMES, cmd, "unsupported"); }

// The low byte holds one section type and the bits above it are independent attributes. Both forms
// include their own labels, because the symbolic one needs two lines, and neither ends in a
// newline; section_text adds it.
std::string section_flags_text(uint32_t flags, bool symbolic) {
  if (!symbolic) return "     flags " + hex(flags);
  const std::string type = name_or(SECTION_TYPE_NAMES, flags & 0xff, "unsupported section type");
  std::string attributes = "(none)";
  // Above 0xff at least one attribute bit is set. For example 0x80000400 has type 0 and the
  // attributes "PURE_INSTRUCTIONS SOME_INSTRUCTIONS", while 0x2 has type 2 and "(none)".
  if (flags > 0xff) {
    std::vector<std::string> words;
    collect_flag_names(SECTION_ATTRIBUTES, flags, words);
    attributes = join(words, " ");
  }
  return "      type " + type + "\nattributes " + attributes;
}

std::string segment_flags_text(uint32_t flags, bool symbolic) {
  if (!symbolic) return hex(flags);
  if (flags == 0) return "(none)";
  std::vector<std::string> words;
  const uint64_t leftover = collect_flag_names(SEGMENT_FLAGS, flags, words);
  // Bits without a name are kept visible at the end: 0x24 gives "NORELOC", then the remaining 0x20
  // marked as unknown.
  if (leftover != 0) words.push_back(hex_padded(leftover, 8) + " (unknown flags)");
  return join(words, " ");
}

std::string protection_text(uint32_t protection, bool symbolic) {
  if (!symbolic) return dec(protection);
  // Builds a string of exactly three characters from bits 1, 2 and 4, so 5 gives "r-x" and 0 gives
  // "---". Higher bits have no effect on this form.
  return {protection & 0x1 ? 'r' : '-', protection & 0x2 ? 'w' : '-', protection & 0x4 ? 'x' : '-'};
}

std::string platform_text(uint32_t platform, bool symbolic) {
  if (!symbolic) return dec(platform);
  return name_or(PLATFORMS, platform, "unknown");
}

std::string tool_text(uint32_t tool, bool symbolic) {
  if (!symbolic) return dec(tool);
  return name_or(TOOLS, tool, "unknown tool");
}

std::string symbol_type_text(uint8_t n_type) {
  // A value above 31 has at least one of the top three bits set, which marks a debugging entry
  // whose other bits do not follow the layout decoded below.
  if (n_type > 31) return "N_STAB";
  // The type sits in bits 1 to 3, between the N_EXT bit and the N_PEXT bit. 0x0f gives (15 >> 1) &
  // 7 = 7, so the text is "N_SECT N_EXT".
  auto type = find_name(SYMBOL_TYPE_FIELDS, (n_type >> 1) & 7);
  if (!type) return "unsupported?";
  std::vector<std::string> words{std::string(*type)};
  if (n_type & 0x10) words.emplace_back("N_PEXT");
  if (n_type & 0x01) words.emplace_back("N_EXT");
  return join(words, " ");
}

// ---- Headers ----

std::string header_text(const MachoHeader& header, bool symbolic) {
  // The widths match the heading line below, and changing one means changing the other. The flags
  // come last because their list of names can outgrow its column, which then shifts nothing after
  // it.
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
  // Names are wanted here whatever form the rest of the output takes, so the symbolic form is
  // requested outright.
  std::string subtype = cpu_subtype_text(cputype, cpusubtype, true);
  // A general subtype adds nothing to the name, so only the CPU type is kept; a specific one is
  // appended without a space.
  if (subtype == "ALL" || subtype == "ANY") subtype.clear();
  // The zero is a fixed prefix and not padding: index 1 gives "01" and index 10 gives "010".
  return "0" + dec(index) + " " + cpu_type_text(cputype, true) + subtype;
}

// ---- Value formats ----

std::string name_field_text(Bytes field) {
  // The scan is bounded by the field as well as by NUL, because a name that fills its field has no
  // terminator.
  size_t length = 0;
  while (length < field.size() && field[length] != 0) ++length;
  return utf8_prefix(field.first(length));
}

std::string dylib_version_text(uint32_t version, bool symbolic) {
  if (!symbolic) return dec(version);
  // Packed as 16, 8 and 8 bits: 0x050c6401 reads as 1292.100.1. All three parts are shown, even
  // when zero.
  return dec(version >> 16) + "." + dec((version >> 8) & 0xff) + "." + dec(version & 0xff);
}

std::string version_text(uint32_t version, bool symbolic) {
  if (!symbolic) return dec(version);
  std::string text = dec(version >> 16) + "." + dec((version >> 8) & 0xff);
  // The last part is left out when zero while the middle one stays: 0x000d0000 gives "13.0" and
  // 0x000d0301 gives "13.3.1".
  if ((version & 0xff) != 0) text += "." + dec(version & 0xff);
  return text;
}

std::string source_version_text(uint64_t version, bool symbolic) {
  if (!symbolic) return dec(version);
  // Five parts packed from the top as 24, 10, 10, 10 and 10 bits, hence the 0x3ff masks; the first
  // part needs none, since the shift leaves just its 24 bits.
  const uint64_t parts[] = {version >> 40, (version >> 30) & 0x3ff, (version >> 20) & 0x3ff,
                            (version >> 10) & 0x3ff, version & 0x3ff};
  size_t shown = 5;
  while (shown > 2 && parts[shown - 1] == 0) --shown;
  std::vector<std::string> words;
  for (size_t i = 0; i < shown; ++i) words.push_back(dec(parts[i]));
  return join(words, ".");
}

// Shows number and UTC date together, with no switch between them: 2 gives "2 Thu Jan  1 00:00:02
// 1970".
std::string time_stamp_text(uint32_t seconds) { return dec(seconds) + " " + utc_date_text(seconds); }

std::string uuid_text(Bytes sixteen_bytes) {
  static constexpr char UPPER_HEX_DIGITS[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < sixteen_bytes.size(); ++i) {
    // Splits 16 bytes into 8-4-4-4-12 digits. The loop follows the actual size, so a shorter input
    // gives a shorter text.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(UPPER_HEX_DIGITS[sixteen_bytes[i] >> 4]);
    text.push_back(UPPER_HEX_DIGITS[sixteen_bytes[i] & 0xf]);
  }
  return text;
}

// The offset is relative to `command`, so the caller must pass the command from its first byte,
// and the search cannot run into the next command.
std::optional<std::string> load_command_string(Bytes command, uint32_t offset) {
  std::optional<Bytes> bytes = ByteReader(command, false).c_string(offset);
  if (!bytes) return std::nullopt;
  return utf8_prefix(*bytes);
}

// ---- Load command texts ----

std::string segment_command_text(const ByteReader& command, bool symbolic) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  const std::string segname = name_field_text(cursor.bytes(16));
  // cmd alone decides the width of the four address and size fields that follow. It must be known
  // before they are read, as each read moves the cursor by that width.
  const bool is64 = head.cmd == LC_SEGMENT_64;
  const uint64_t vmaddr = cursor.word(is64);
  const uint64_t vmsize = cursor.word(is64);
  const uint64_t fileoff = cursor.word(is64);
  const uint64_t filesize = cursor.word(is64);
  const uint32_t maxprot = cursor.u32();
  const uint32_t initprot = cursor.u32();
  const uint32_t nsects = cursor.u32();
  const uint32_t flags = cursor.u32();
  return labelled_lines({
      {"      cmd ", load_command_name(head.cmd)},
      {"  cmdsize ", dec(head.cmdsize)},
      {"  segname ", segname},
      {"   vmaddr ", hex16(vmaddr)},
      {"   vmsize ", hex16(vmsize)},
      {"  fileoff ", dec(fileoff)},
      {" filesize ", dec(filesize)},
      {"  maxprot ", protection_text(maxprot, symbolic)},
      {" initprot ", protection_text(initprot, symbolic)},
      {"   nsects ", dec(nsects)},
      {"    flags ", segment_flags_text(flags, symbolic)},
  });
}

// Prints its name as fixed text without looking at cmd, so it suits this one command only.
std::string symtab_command_text(const ByteReader& command) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  const uint32_t symoff = cursor.u32();
  const uint32_t nsyms = cursor.u32();
  const uint32_t stroff = cursor.u32();
  const uint32_t strsize = cursor.u32();
  return labelled_lines({
      {"     cmd ", "LC_SYMTAB"},
      {" cmdsize ", dec(head.cmdsize)},
      {"  symoff ", dec(symoff)},
      {"   nsyms ", dec(nsyms)},
      {"  stroff ", dec(stroff)},
      {" strsize ", dec(strsize)},
  });
}

std::string dysymtab_command_text(const ByteReader& command) {
  static constexpr std::string_view FIELD_LABELS[] = {
      "      ilocalsym ", "      nlocalsym ", "     iextdefsym ", "     nextdefsym ",
      "      iundefsym ", "      nundefsym ", "         tocoff ", "           ntoc ",
      "      modtaboff ", "        nmodtab ", "   extrefsymoff ", "    nextrefsyms ",
      " indirectsymoff ", "  nindirectsyms ", "      extreloff ", "        nextrel ",
      "      locreloff ", "        nlocrel ",
  };
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  std::string text = labelled_lines({
      {"            cmd LC_DYSYMTAB", ""},
      {"        cmdsize ", dec(head.cmdsize)},
  });
  // Labels and fields are matched by position alone, one 32-bit read per label.
  for (std::string_view label : FIELD_LABELS) {
    text += labelled_lines({{label, dec(cursor.u32())}});
  }
  return text;
}

std::optional<std::string> dylib_command_text(const ByteReader& command, bool symbolic) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  // The offset is read as part of the argument, and this read is also what moves the cursor on to
  // the timestamp.
  std::optional<std::string> name = command_string_with_offset(command, cursor.u32());
  // Without a name nothing is printed, not even the fields that could still be read; the caller
  // has to deal with the missing text.
  if (!name) return std::nullopt;
  const uint32_t timestamp = cursor.u32();
  const uint32_t current_version = cursor.u32();
  const uint32_t compatibility_version = cursor.u32();
  return labelled_lines({
      {"          cmd ", load_command_name(head.cmd)},
      {"      cmdsize ", dec(head.cmdsize)},
      {"         name ", *name},
      {"   time stamp ", time_stamp_text(timestamp)},
      {"      current version ", dylib_version_text(current_version, symbolic)},
      {"compatibility version ", dylib_version_text(compatibility_version, symbolic)},
  });
}

std::optional<std::string> dylinker_command_text(const ByteReader& command) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  std::optional<std::string> name = command_string_with_offset(command, cursor.u32());
  if (!name) return std::nullopt;
  return labelled_lines({
      {"     cmd ", load_command_name(head.cmd)},
      {" cmdsize ", dec(head.cmdsize)},
      {"    name ", *name},
  });
}

std::string uuid_command_text(const ByteReader& command) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  const Bytes uuid = cursor.bytes(16);
  return labelled_lines({
      {"     cmd ", load_command_name(head.cmd)},
      {" cmdsize ", dec(head.cmdsize)},
      {"    uuid ", uuid_text(uuid)},
  });
}

// Meant for any command made of a head, an offset and a size, so the printed name depends on cmd.
std::string linkedit_data_command_text(const ByteReader& command) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  const uint32_t dataoff = cursor.u32();
  const uint32_t datasize = cursor.u32();
  return labelled_lines({
      {"      cmd ", load_command_name(head.cmd)},
      {"  cmdsize ", dec(head.cmdsize)},
      {"  dataoff ", dec(dataoff)},
      {" datasize ", dec(datasize)},
  });
}

std::string dyld_info_command_text(const ByteReader& command) {
  static constexpr std::string_view FIELD_LABELS[] = {
      "     rebase_off ",    "    rebase_size ", "       bind_off ",
      "      bind_size ",    "  weak_bind_off ", " weak_bind_size ",
      "  lazy_bind_off ",    " lazy_bind_size ", "     export_off ",
      "    export_size ",
  };
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  std::string text = labelled_lines({
      {"            cmd ", load_command_name(head.cmd)},
      {"        cmdsize ", dec(head.cmdsize)},
  });
  // Ten reads of 4 bytes after the 8-byte head cover the 48 bytes of the structure, in alternating
  // offset and size.
  for (std::string_view label : FIELD_LABELS) {
    text += labelled_lines({{label, dec(cursor.u32())}});
  }
  return text;
}

std::string entry_point_command_text(const ByteReader& command) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  // Two 64-bit reads, the same for 32-bit and 64-bit files.
  const uint64_t entryoff = cursor.u64();
  const uint64_t stacksize = cursor.u64();
  return labelled_lines({
      {"       cmd ", load_command_name(head.cmd)},
      {"   cmdsize ", dec(head.cmdsize)},
      {"  entryoff ", dec(entryoff)},
      {" stacksize ", dec(stacksize)},
  });
}

std::string source_version_command_text(const ByteReader& command, bool symbolic) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  const uint64_t version = cursor.u64();
  return labelled_lines({
      {"      cmd ", load_command_name(head.cmd)},
      {"  cmdsize ", dec(head.cmdsize)},
      {"  version ", source_version_text(version, symbolic)},
  });
}

std::string build_tool_text(const BuildToolVersion& tool, bool symbolic) {
  return labelled_lines({
      {"    tool ", tool_text(tool.tool, symbolic)},
      {" version ", version_text(tool.version, symbolic)},
  });
}

std::string build_version_command_text(const ByteReader& command,
                                       const std::vector<BuildToolVersion>& tools, bool symbolic) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  const uint32_t platform = cursor.u32();
  const uint32_t minos = cursor.u32();
  const uint32_t sdk = cursor.u32();
  // This is the count as stored in the command; the tool lines below come from `tools`, whatever
  // its size.
  const uint32_t ntools = cursor.u32();
  const std::string head_text = labelled_lines({
      {"     cmd LC_BUILD_VERSION", ""},
      {" cmdsize ", dec(head.cmdsize)},
      {"platform ", platform_text(platform, symbolic)},
      {"   minos ", version_text(minos, symbolic)},
      {"     sdk ", version_text(sdk, symbolic)},
      {"  ntools ", dec(ntools)},
  });
  std::vector<std::string> tool_texts;
  for (const BuildToolVersion& tool : tools) tool_texts.push_back(build_tool_text(tool, symbolic));
  // The "\n" between texts that already end in a newline gives an empty line from one tool to the
  // next, but none before the first.
  return head_text + join(tool_texts, "\n");
}

// ---- Sections and symbols ----

namespace {

// "2^N (2 to the power N)"; a power beyond 64 bits is out of range.
std::string alignment_text(uint32_t align) {
  // Shifting a 64-bit value by 64 or more is undefined, so the exponent is checked first. An align
  // of 14 gives "2^14 (16384)", and 64 gives "2^64 (out of range)".
  const std::string power = align < 64 ? dec(uint64_t{1} << align) : "out of range";
  return "2^" + dec(align) + " (" + power + ")";
}

}  // namespace

std::string section_text(const MachoSection& section, bool is64, bool symbolic) {
  std::string text = labelled_lines({
      {"  sectname ", name_field_text(section.sectname)},
      {"   segname ", name_field_text(section.segname)},
      {"      addr ", hex16(section.addr)},
      {"      size ", hex16(section.size)},
      {"    offset ", dec(section.offset)},
      {"     align ", alignment_text(section.align)},
      {"    reloff ", dec(section.reloff)},
      {"    nreloc ", dec(section.nreloc)},
  });
  // Kept apart from labelled_lines because the flags text brings one or two labelled lines of its
  // own, without the final newline that is added next.
  text += section_flags_text(section.flags, symbolic);
  text += '\n';
  text += labelled_lines({
      {" reserved1 ", dec(section.reserved1)},
      {" reserved2 ", dec(section.reserved2)},
  });
  // Only the 64-bit section structure has a third reserved field.
  if (is64) text += labelled_lines({{" reserved3 ", dec(section.reserved3)}});
  return text;
}

std::string cstring_list_text(Bytes contents) {
  StringSink sink;
  append_nul_separated_lines(sink, contents);
  // Moves the collected text out instead of copying it; the sink is local and not used again.
  return std::move(sink.out());
}

// The caller supplies the text for n_sect. The string table is consulted only in symbolic form, so
// the numeric form always yields a text, even for a name index that cannot be resolved.
std::optional<std::string> nlist_text(const MachoSymbol& symbol, std::string_view n_sect_text,
                                      const StringTable& strings, bool symbolic) {
  std::string strx = dec(symbol.n_strx);
  std::string type = dec(symbol.n_type);
  if (symbolic) {
    const std::optional<Bytes> name = strings.at(symbol.n_strx);
    // One unreadable name gives up the whole entry, and the caller sees this as an empty optional.
    if (!name) return std::nullopt;
    strx = utf8_prefix(*name);
    type = symbol_type_text(symbol.n_type);
  }
  return labelled_lines({
      {"n_strx  ", strx},
      {"n_type  ", type},
      {"n_sect  ", std::string(n_sect_text)},
      {"n_desc  ", dec(symbol.n_desc)},
      {"n_value ", dec(symbol.n_value)},
  });
}

}  // namespace tessel
