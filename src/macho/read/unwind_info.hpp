// The compact unwind table of a Mach-O "__unwind_info" section, decoded into its
// header, arrays and second-level pages. Encodings are kept as numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

struct UnwindInfoHeader {
  uint32_t version = 0;
  uint32_t common_encodings_offset = 0;
  uint32_t num_common_encodings = 0;
  uint32_t personalities_offset = 0;
  uint32_t num_personalities = 0;
  uint32_t indices_offset = 0;
  uint32_t num_indices = 0;
};

struct UnwindIndexEntry {
  uint32_t function_offset = 0;
  uint32_t second_level_page_offset = 0;
  uint32_t lsda_offset = 0;  // offset of this entry's part of the LSDA descriptors
};

struct UnwindLsdaDescriptor {
  uint32_t function_offset = 0;
  uint32_t lsda_offset = 0;
};

struct UnwindPageEntry {
  uint32_t function_offset = 0;  // absolute: the page's base function offset already added
  uint8_t encoding_index = 0;
  uint32_t encoding = 0;  // the common or page encoding the index selects
};

// A second-level page. Only compressed pages have encodings and entries.
struct UnwindPage {
  uint32_t offset = 0;  // in the section
  uint32_t base_function_offset = 0;
  std::vector<uint32_t> encodings;
  std::vector<UnwindPageEntry> entries;
};

struct UnwindInfo {
  UnwindInfoHeader header;
  std::vector<uint32_t> common_encodings;
  std::vector<uint32_t> personalities;
  std::vector<UnwindIndexEntry> indices;
  std::vector<UnwindLsdaDescriptor> lsda_descriptors;
  // One per top-level entry, up to the first entry without a page.
  std::vector<UnwindPage> pages;
};

struct UnwindDecoding {
  // The decoded table, or the error decoding stopped with.
  Result<UnwindInfo> result;
  // Descriptions of what decoding met but does not handle, up to where it stopped;
  // the caller records them as unsupported whatever the result.
  std::vector<std::string> unsupported;
};

UnwindDecoding decode_unwind_info(Bytes section, bool big_endian);

}  // namespace tessel
