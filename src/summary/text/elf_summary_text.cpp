/*
 * Prints an ELF file's section headers and program headers as two aligned tables. Each function
 * turns the headers into rows of text and hands them to append_columns together with its column
 * list. Both share the naming of sections, so a section reads the same in its own row and in the
 * list of the segment that holds it.
 */
#include "summary/text/elf_summary_text.hpp"

#include "base/named_values.hpp"
#include "base/text.hpp"
#include "elf/text/header_text.hpp"
#include "summary/read/elf_layout.hpp"
#include "summary/text/columns.hpp"

namespace tessel {
namespace {

// The flag inside SHF_MASKPROC that readelf -S gives a letter of its own on every
// machine; SHF_GNU_RETAIN (0x200000) stays an `o`, as readelf shows it in files of the
// System V ABI.
constexpr uint64_t SHF_EXCLUDE_FLAG = 0x80000000;

// readelf -S's key to the flags, in its order.
constexpr NamedValue SECTION_FLAG_LETTERS[] = {
    {SHF_WRITE, "W"},    {SHF_ALLOC, "A"},        {SHF_EXECINSTR, "X"},         {SHF_MERGE, "M"},
    {SHF_STRINGS, "S"},  {SHF_INFO_LINK, "I"},    {SHF_LINK_ORDER, "L"},        {SHF_OS_NONCONFORMING, "O"},
    {SHF_GROUP, "G"},    {SHF_TLS, "T"},          {SHF_COMPRESSED, "C"},        {SHF_EXCLUDE_FLAG, "E"},
};

std::string section_flag_letters(uint64_t flags) {
  std::vector<std::string> letters;
  // What comes back is the set of bits without a letter, sorted below into `o`, `p` and `x`. Write
  // plus alloc gives "WA"; alloc plus 0x200000 gives "Ao". Several unnamed bits in one range still
  // add a single letter.
  const uint64_t rest = collect_flag_names(SECTION_FLAG_LETTERS, flags, letters);
  std::string text = join(letters, "");
  if (rest & SHF_MASKOS) text.push_back('o');
  // The exclude flag lies in this range too, but it was named above and so does not add a `p` next
  // to its `E`.
  if (rest & SHF_MASKPROC) text.push_back('p');
  if (rest & ~(SHF_MASKOS | SHF_MASKPROC)) text.push_back('x');
  return text;
}

// The null section has an empty name, while a name that cannot be read shows as "?". The index
// must be below the number of sections, as it is not checked here.
std::string section_name(const ElfView& elf, uint64_t index) {
  if (index == 0) return "";
  std::optional<Bytes> name = elf_string(elf.section_names, elf.sections[index].name);
  return name ? column_name(*name) : "?";
}

// 16 hex digits for a 64-bit address or 8 for a 32-bit one, plus two characters for the prefix.
size_t address_width(const ElfView& elf) { return elf.is64 ? 18 : 10; }

// append_columns pairs titles and fields by position, so a column added or moved here needs the
// same change in the rows of append_elf_sections; the segment columns are tied to
// append_elf_segments likewise.
const std::vector<Column> SECTION_COLUMNS = {{"Nr", Align::Right}, {"Name"},   {"Type"},
                                             {"Address"},           {"Offset"}, {"Size", Align::Right},
                                             {"Flags"}};

const std::vector<Column> SEGMENT_COLUMNS = {
    {"Nr", Align::Right},       {"Type"},  {"Offset"}, {"VirtAddr"}, {"PhysAddr"}, {"FileSize", Align::Right},
    {"MemSize", Align::Right}, {"Flags"}, {"Align"},  {"Sections"}};

}  // namespace

void append_elf_sections(Sink& sink, const ElfView& elf) {
  // The text helpers want somewhere to note values they do not know; this table has no place for
  // such notes, so they are dropped.
  UnsupportedItems ignored;
  std::vector<Row> rows;
  // Starts at 0, null section included, so that "Nr" equals the index other headers use to refer
  // to a section.
  for (uint64_t i = 0; i < elf.sections.size(); ++i) {
    const ElfSectionHeader& section = elf.sections[i];
    rows.push_back({dec(i), section_name(elf, i), sh_type_text(elf.header.machine, section.type, ignored),
                    hex_padded(section.addr, address_width(elf)), hex_padded(section.offset, 8), dec(section.size),
                    section_flag_letters(section.flags)});
  }
  append_columns(sink, SECTION_COLUMNS, rows);
}

void append_elf_segments(Sink& sink, const ElfView& elf) {
  UnsupportedItems ignored;
  std::vector<Row> rows;
  for (uint64_t i = 0; i < elf.program_headers.size(); ++i) {
    const ElfProgramHeader& segment = elf.program_headers[i];
    std::vector<std::string> names;
    // A section that lies in several segments is listed under each of them.
    for (uint64_t index : elf_segment_sections(elf, segment)) names.push_back(section_name(elf, index));
    // The joined names go last because that column is not padded, so one long list does not widen
    // the other rows.
    rows.push_back({dec(i), p_type_text(elf.header.machine, segment.type, true, ignored),
                    hex_padded(segment.offset, 8), hex_padded(segment.vaddr, address_width(elf)),
                    hex_padded(segment.paddr, address_width(elf)), dec(segment.filesz), dec(segment.memsz),
                    p_flags_text(segment.flags, ignored), hex(segment.align), join(names, " ")});
  }
  append_columns(sink, SEGMENT_COLUMNS, rows);
}

}  // namespace tessel
