/*
 * Lays out the sections and segments of a decoded Mach-O file as two tables. Each public function
 * builds one row of texts per entry, in file order, and hands the rows to append_columns with a
 * fixed column list. The small helpers turn single header values into cell texts.
 */
#include "summary/text/macho_summary_text.hpp"

#include "base/text.hpp"
#include "macho/text/section_text.hpp"
#include "summary/text/columns.hpp"

namespace tessel {
namespace {

// The cells of each row are matched to these columns by position, so a change here needs the same
// change in append_macho_sections.
const std::vector<Column> SECTION_COLUMNS = {
    {"Nr", Align::Right}, {"Segment"}, {"Section"},          {"Type"},  {"Address"},
    {"Offset"},           {"Size", Align::Right}, {"Align", Align::Right}, {"Attributes"}};

const std::vector<Column> SEGMENT_COLUMNS = {
    {"Nr", Align::Right},        {"Name"},    {"VMAddr"},   {"VMSize", Align::Right}, {"FileOff"},
    {"FileSize", Align::Right}, {"MaxProt"}, {"InitProt"}, {"Flags"},                 {"Sections"}};

// 18 characters hold "0x" and the 16 digits of a 64-bit address, 10 hold "0x" and 8 digits.
size_t address_width(const MachoView& macho) { return macho.is64 ? 18 : 10; }

std::string name_column(const Name16& field) { return column_name(name16_bytes(field)); }

// The field is a power of two: 4 shows as 16. From 64 on the shift would be undefined, so the
// exponent is printed instead, as in "2^70".
std::string alignment(uint32_t align) { return align < 64 ? dec(uint64_t{1} << align) : "2^" + dec(align); }

std::string attributes(uint32_t flags) {
  std::vector<std::string> names = section_attribute_names(flags);
  return names.empty() ? "-" : join(names, ",");
}

std::string segment_flags(uint32_t flags) {
  const std::string names = segment_flags_text(flags, true);
  return flags == 0 ? "-" : column_name(names);
}

}  // namespace

void append_macho_sections(Sink& sink, const MachoView& macho) {
  std::vector<Row> rows;
  for (uint64_t i = 0; i < macho.sections.size(); ++i) {
    const MachoSection& section = macho.sections[i];
    // Mach-O numbers sections from 1 across all segments, hence i + 1; segments below count from
    // 0.
    rows.push_back({dec(i + 1), name_column(section.segname), name_column(section.sectname),
                    section_type_name(section.flags), hex_padded(section.addr, address_width(macho)),
                    hex_padded(section.offset, 8), dec(section.size), alignment(section.align),
                    attributes(section.flags)});
  }
  append_columns(sink, SECTION_COLUMNS, rows);
}

void append_macho_segments(Sink& sink, const MachoView& macho) {
  std::vector<Row> rows;
  uint64_t first_section = 0;
  for (uint64_t i = 0; i < macho.segments.size(); ++i) {
    const MachoSegment& segment = macho.segments[i];
    std::vector<std::string> names;
    // Sections lie in one flat list, and each segment owns the next nsects of them. With counts 0,
    // 5 and 3 the third segment starts at index 5. The second bound stops a count that runs past
    // the list.
    for (uint64_t k = first_section; k < first_section + segment.nsects && k < macho.sections.size(); ++k) {
      names.push_back(name_column(macho.sections[k].sectname));
    }
    first_section += segment.nsects;
    rows.push_back({dec(i), name_column(segment.segname), hex_padded(segment.vmaddr, address_width(macho)),
                    dec(segment.vmsize), hex_padded(segment.fileoff, 8), dec(segment.filesize),
                    protection_text(segment.maxprot, true), protection_text(segment.initprot, true),
                    segment_flags(segment.flags), join(names, " ")});
  }
  append_columns(sink, SEGMENT_COLUMNS, rows);
}

}  // namespace tessel
