#include "macho/read/unwind_info.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "base/text.hpp"

namespace tessel {

namespace {

constexpr uint32_t REGULAR_PAGE_KIND = 2;
constexpr uint32_t COMPRESSED_PAGE_KIND = 3;
constexpr std::string_view PAGES_OVERLAP_ERROR = "Invalid unwind info: second level pages overlap";

class UnwindDecoder {
 public:
  UnwindDecoder(Bytes section, bool big_endian)
      : cursor_(ByteReader(section, big_endian), 0), page_word_budget_(section.size() / 4) {}

  UnwindDecoding decode() {
    UnwindInfo info;
    info.header = read_header();
    cursor_.seek(info.header.common_encodings_offset);
    info.common_encodings = read_words(info.header.num_common_encodings, "encoding");
    cursor_.seek(info.header.personalities_offset);
    info.personalities = read_words(info.header.num_personalities, "personality_fn");
    cursor_.seek(info.header.indices_offset);
    info.indices = read_index_entries(info.header.num_indices);
    if (!info.indices.empty()) cursor_.seek(info.indices.front().lsda_offset);
    info.lsda_descriptors = read_lsda_descriptors(lsda_descriptor_count(info.indices));
    for (const UnwindIndexEntry& entry : info.indices) {
      if (failed() || pages_overlap_ || entry.second_level_page_offset == 0) break;
      info.pages.push_back(read_page(entry, info.common_encodings));
    }
    return {outcome(std::move(info)), std::move(unsupported_)};
  }

 private:
  // Fields are read one after another from a position that can be moved. The first
  // field that runs past the end of the section names the failure; every later read
  // yields 0, so a caller checks failed() once per record and stops its loop there.
  uint32_t u32(std::string_view field) { return checked(cursor_.u32(), field); }
  uint16_t u16(std::string_view field) { return checked(cursor_.u16(), field); }
  bool failed() const { return failure_.has_value(); }

  template <typename T>
  T checked(T value, std::string_view field) {
    if (failed()) return 0;
    if (!cursor_.ok()) {
      failure_ = format_error("Cannot read unwind info " + std::string(field), cursor_.offset());
      return 0;
    }
    return value;
  }

  UnwindInfoHeader read_header() {
    UnwindInfoHeader header;
    header.version = u32("version");
    header.common_encodings_offset = u32("common_encodings_offset");
    header.num_common_encodings = u32("num_common_encodings");
    header.personalities_offset = u32("personalities_offset");
    header.num_personalities = u32("num_personalities");
    header.indices_offset = u32("indices_offset");
    header.num_indices = u32("num_indices");
    return header;
  }

  // Grows only with what was read, so a count larger than the section costs nothing.
  std::vector<uint32_t> read_words(uint32_t count, std::string_view field) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t word = u32(field);
      if (failed()) break;
      words.push_back(word);
    }
    return words;
  }

  std::vector<UnwindIndexEntry> read_index_entries(uint32_t count) {
    std::vector<UnwindIndexEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
      UnwindIndexEntry entry;
      entry.function_offset = u32("function_offset");
      entry.second_level_page_offset = u32("second_level_page_offset");
      entry.lsda_offset = u32("lsda_offset");
      if (failed()) break;
      entries.push_back(entry);
    }
    return entries;
  }

  // The descriptors span from the first top-level entry's LSDA offset (in the section)
  // to the last one's; a last offset below the first wraps around to a huge count.
  static uint32_t lsda_descriptor_count(const std::vector<UnwindIndexEntry>& indices) {
    if (indices.empty()) return 0;
    return (indices.back().lsda_offset - indices.front().lsda_offset) / 8;
  }

  std::vector<UnwindLsdaDescriptor> read_lsda_descriptors(uint32_t count) {
    std::vector<UnwindLsdaDescriptor> descriptors;
    for (uint32_t i = 0; i < count; ++i) {
      UnwindLsdaDescriptor descriptor;
      descriptor.function_offset = u32("function_offset");
      descriptor.lsda_offset = u32("lsda_offset");
      if (failed()) break;
      descriptors.push_back(descriptor);
    }
    return descriptors;
  }

  // Only compressed pages are decoded; regular pages, and pages of kinds not known
  // here, are shown without encodings or entries.
  UnwindPage read_page(const UnwindIndexEntry& entry, const std::vector<uint32_t>& common_encodings) {
    UnwindPage page;
    page.offset = entry.second_level_page_offset;
    page.base_function_offset = entry.function_offset;
    cursor_.seek(page.offset);
    uint32_t kind = u32("lsda_entry kind");
    if (failed()) return page;
    if (kind == COMPRESSED_PAGE_KIND) {
      read_compressed_page(page, common_encodings);
    } else if (kind != REGULAR_PAGE_KIND) {
      unsupported_.push_back("Unknown second level unwind info kind " + dec(kind));
    }
    return page;
  }

  // The page's arrays are placed by offsets from the page start, behind its kind.
  void read_compressed_page(UnwindPage& page, const std::vector<uint32_t>& common_encodings) {
    uint16_t entries_offset = u16("lsda_entry entries_offset");
    uint16_t num_entries = u16("lsda_entry num_entries");
    uint16_t encodings_offset = u16("lsda_entry page_encodings_offset");
    uint16_t num_encodings = u16("lsda_entry num_page_encodings");
    cursor_.seek(uint64_t{page.offset} + encodings_offset);
    for (uint16_t i = 0; i < num_encodings && take_page_word(); ++i) {
      uint32_t word = u32("lsda_entry encoding");
      if (failed()) break;
      page.encodings.push_back(word);
    }
    cursor_.seek(uint64_t{page.offset} + entries_offset);
    for (uint16_t i = 0; i < num_entries && take_page_word(); ++i) {
      uint32_t word = u32("lsda_entry entry");
      if (failed()) break;
      page.entries.push_back(decode_page_entry(word, page, common_encodings));
    }
  }

  // Pages of a sound table hold distinct words, so together they cannot hold more
  // words than the section has; pages that share their words would make the text
  // grow far beyond the input, so decoding stops there.
  bool take_page_word() {
    if (page_word_budget_ == 0) pages_overlap_ = true;
    if (pages_overlap_) return false;
    --page_word_budget_;
    return true;
  }

  // Low 24 bits: function offset from the page's base (the sum wraps at 32 bits);
  // high 8 bits: encoding index, first into the common encodings, then into the
  // page's own. The first index that selects neither is remembered.
  UnwindPageEntry decode_page_entry(uint32_t word, const UnwindPage& page,
                                    const std::vector<uint32_t>& common_encodings) {
    UnwindPageEntry entry;
    entry.function_offset = (word & 0xffffff) + page.base_function_offset;
    entry.encoding_index = static_cast<uint8_t>(word >> 24);
    size_t index = entry.encoding_index;
    if (index < common_encodings.size()) {
      entry.encoding = common_encodings[index];
    } else if (index - common_encodings.size() < page.encodings.size()) {
      entry.encoding = page.encodings[index - common_encodings.size()];
    } else if (!invalid_encoding_index_) {
      invalid_encoding_index_ = entry.encoding_index;
    }
    return entry;
  }

  // The whole section is decoded first, so a stop anywhere wins over a bad index.
  Result<UnwindInfo> outcome(UnwindInfo info) const {
    if (failed()) return *failure_;
    if (pages_overlap_) return format_error(std::string(PAGES_OVERLAP_ERROR));
    if (invalid_encoding_index_) {
      return format_error("Invalid unwind info encoding index " + dec(*invalid_encoding_index_));
    }
    return info;
  }

  Cursor cursor_;
  std::optional<Error> failure_;
  std::vector<std::string> unsupported_;
  std::optional<uint8_t> invalid_encoding_index_;
  uint64_t page_word_budget_;
  bool pages_overlap_ = false;
};

}  // namespace

UnwindDecoding decode_unwind_info(Bytes section, bool big_endian) {
  return UnwindDecoder(section, big_endian).decode();
}

}  // namespace tessel
