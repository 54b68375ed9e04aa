/*
 * Writes a decoded compact unwind table as text, appending to one string that every helper shares.
 * The order is fixed: header fields, common encodings, personalities, top level index, LSDA
 * descriptors, then one block per second level page. Helpers begin each line with a line feed
 * instead of ending it with one, so a piece can follow whatever was written before it, and a
 * single line feed at the very end closes the text.
 */
#include "macho/text/unwind_info_text.hpp"

#include <utility>
#include <string_view>

#include "base/text.hpp"

namespace tessel {

namespace {

// One more than the longest header label, `Personality function array section offset:` with 42
// characters, so a space is left before every value.
constexpr size_t HEADER_LABEL_WIDTH = 43;

void append_hex8(std::string& out, uint32_t value) {
  out += "0x";
  append_hex_digits(out, value, 8);
}

// Leaves its line open; the next helper's leading line feed ends it.
void append_count_line(std::string& out, std::string_view label, uint64_t count) {
  out += '\n';
  out += label;
  out += " (count = ";
  out += dec(count);
  out += ')';
}

// `first_index` shifts only the printed numbers, not the position read in `encodings`.
void append_encoding_lines(std::string& out, std::string_view indent, uint64_t first_index,
                           const std::vector<uint32_t>& encodings) {
  for (size_t i = 0; i < encodings.size(); ++i) {
    out += '\n';
    out += indent;
    out += "encoding[";
    out += dec(first_index + i);
    out += "]: ";
    append_hex8(out, encodings[i]);
  }
}

void append_personality_lines(std::string& out, const std::vector<uint32_t>& personalities) {
  for (size_t i = 0; i < personalities.size(); ++i) {
    out += "\n  personality[";
    out += dec(i);
    out += "]: ";
    append_hex8(out, personalities[i]);
  }
}

void append_index_lines(std::string& out, const std::vector<UnwindIndexEntry>& indices) {
  for (size_t i = 0; i < indices.size(); ++i) {
    out += "\n  [";
    out += dec(i);
    out += "]: function offset=";
    append_hex8(out, indices[i].function_offset);
    out += ", 2nd level page offset=";
    append_hex8(out, indices[i].second_level_page_offset);
    out += ", LSDA offset=";
    append_hex8(out, indices[i].lsda_offset);
  }
}

void append_lsda_lines(std::string& out, const std::vector<UnwindLsdaDescriptor>& descriptors) {
  for (size_t i = 0; i < descriptors.size(); ++i) {
    out += "\n  [";
    out += dec(i);
    out += "]: function offset=";
    append_hex8(out, descriptors[i].function_offset);
    out += ", LSDA offset=";
    append_hex8(out, descriptors[i].lsda_offset);
  }
}

// Each entry carries both the index and the encoding it stands for, so no lookup in the two
// encoding lists is needed here.
void append_page_entry_lines(std::string& out, const std::vector<UnwindPageEntry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    out += "\n    [";
    out += dec(i);
    out += "]: function offset=";
    append_hex8(out, entries[i].function_offset);
    out += ", encoding[";
    out += dec(entries[i].encoding_index);
    out += "]=";
    append_hex8(out, entries[i].encoding);
  }
}

void append_page_block(std::string& out, size_t index, const UnwindPage& page,
                       uint64_t num_common_encodings) {
  out += "\n  Second level index[";
  out += dec(index);
  out += "]: offset in section=";
  append_hex8(out, page.offset);
  out += ", base function offset=";
  append_hex8(out, page.base_function_offset);
  append_count_line(out, "    Page encodings:", page.encodings.size());
  // Both lists are separated from what precedes them by a line feed even when empty,
  // so a page without encodings shows an empty line after its count line.
  if (page.encodings.empty()) out += '\n';
  // A page's own encodings are numbered on from the common ones, in the same numbering that its
  // entries use. With 3 common encodings the page's first is `encoding[3]`.
  append_encoding_lines(out, "      ", num_common_encodings, page.encodings);
  // A page with neither encodings nor entries therefore shows two empty lines before whatever
  // follows.
  if (page.entries.empty()) out += '\n';
  append_page_entry_lines(out, page.entries);
}

}  // namespace

void append_unwind_info_text(const UnwindInfo& info, std::string& out) {
  const UnwindInfoHeader& header = info.header;
  const std::pair<std::string_view, uint32_t> header_lines[] = {
      {"Version:", header.version},
      {"Common encodings array section offset:", header.common_encodings_offset},
      {"Number of common encodings in array:", header.num_common_encodings},
      {"Personality function array section offset:", header.personalities_offset},
      {"Number of personality functions in array:", header.num_personalities},
      {"Index array section offset:", header.indices_offset},
      {"Number of indices in array:", header.num_indices},
  };
  // Empty for the first line, so the appended text does not open with a line feed; the later lines
  // are separated by one.
  std::string_view separator;
  for (const auto& [label, value] : header_lines) {
    out += separator;
    out += pad_right(label, HEADER_LABEL_WIDTH);
    out += hex(value);
    separator = "\n";
  }
  // The counts for common encodings and personalities are the header's fields, while the top level
  // and page counts are the sizes of the decoded lists.
  append_count_line(out, "Common encodings:", header.num_common_encodings);
  append_encoding_lines(out, "  ", 0, info.common_encodings);
  append_count_line(out, "Personality functions:", header.num_personalities);
  append_personality_lines(out, info.personalities);
  append_count_line(out, "Top level indices:", info.indices.size());
  append_index_lines(out, info.indices);
  // This heading and the next carry no count, so an empty list leaves just the heading.
  out += "\nLSDA descriptors:";
  append_lsda_lines(out, info.lsda_descriptors);
  out += "\nSecond level indices:";
  for (size_t j = 0; j < info.pages.size(); ++j) {
    // The header's count of common encodings is passed on as the base for the page's encoding
    // numbers.
    append_page_block(out, j, info.pages[j], header.num_common_encodings);
  }
  out += '\n';
}

// Starts from an empty string; append_unwind_info_text adds to existing text without clearing it.
std::string unwind_info_text(const UnwindInfo& info) {
  std::string out;
  append_unwind_info_text(info, out);
  return out;
}

}  // namespace tessel
