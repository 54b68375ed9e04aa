/*
 * Checks the decoder for Mach-O unwind tables and the text made from its records. Tables come from
 * linked fixtures or are built word by word, then damaged by overwriting single words or cutting
 * off the end. Decoding returns a result, either records or an error, and beside it a list of
 * unsupported page kinds that survives an error. The text tests pass the records on to the
 * formatter and compare whole outputs, down to empty lines. Patch positions are byte offsets into
 * the example table, so a change to its layout breaks many cases at once.
 */
#include "macho/read/unwind_info.hpp"
#include "macho/text/unwind_info_text.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "macho/read/view.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::read_fixture;

// Builds section bytes value by value in a chosen byte order.
class SectionBytes {
 public:
  explicit SectionBytes(bool big_endian = false) : big_endian_(big_endian) {}

  // Returns the builder itself so that runs of 32-bit and 16-bit values can be chained in the
  // order they lie in the section. No padding is added between them.
  SectionBytes& u32s(std::initializer_list<uint32_t> values) {
    for (uint32_t value : values) put(value, 4);
    return *this;
  }
  SectionBytes& u16s(std::initializer_list<uint16_t> values) {
    for (uint16_t value : values) put(value, 2);
    return *this;
  }
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  // Emits the lowest byte first, or the highest first for big-endian. The value 0x1c in four bytes
  // becomes 1c 00 00 00 or 00 00 00 1c; for a width of two just the lower 16 bits are written.
  void put(uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      int shift = big_endian_ ? (width - 1 - i) * 8 : i * 8;
      bytes_.push_back(static_cast<uint8_t>(value >> shift));
    }
  }

  bool big_endian_;
  std::vector<uint8_t> bytes_;
};

// Two common encodings, no personalities, one compressed page with one page encoding
// and three entries, and a sentinel top-level entry. Byte offsets: header 0, common
// encodings 28, top-level entries 36 and 48, page 60 (its header fields at 60, 64, 66,
// 68, 70), page encoding 72, page entries 76, 80 and 84; 88 bytes in all.
std::vector<uint8_t> example_table(bool big_endian = false) {
  // The page's own offsets count from its start: entries at 60 + 0x10 = 76 and encodings at 60 +
  // 0x0c = 72. A page entry has the encoding index in its top 8 bits and the function offset in
  // the lower 24, so 0x02000020 means index 2 and offset 0x20. Indices run through the common
  // encodings first, which makes 2 the page's own encoding. Equal LSDA offsets in both top-level
  // entries mean no descriptors.
  return SectionBytes(big_endian)
      .u32s({1, 0x1c, 2, 0x24, 0, 0x24, 2})
      .u32s({0x04000000, 0x02000000})
      .u32s({0x3f50, 0x3c, 0x3c, 0x3fa9, 0, 0x3c})
      .u32s({3})
      .u16s({0x10, 3, 0x0c, 1})
      .u32s({0x01000000})
      .u32s({0x00000000, 0x02000020, 0x01000040})
      .bytes();
}

// The expected text for the table above. Function offsets are shown with the page's base added,
// 0x3f50 + 0x20 = 0x3f70, and the page encoding is numbered 2, continuing after the two common
// ones.
constexpr const char* EXAMPLE_TEXT = R"(Version:                                   0x1
Common encodings array section offset:     0x1c
Number of common encodings in array:       0x2
Personality function array section offset: 0x24
Number of personality functions in array:  0x0
Index array section offset:                0x24
Number of indices in array:                0x2
Common encodings: (count = 2)
  encoding[0]: 0x04000000
  encoding[1]: 0x02000000
Personality functions: (count = 0)
Top level indices: (count = 2)
  [0]: function offset=0x00003f50, 2nd level page offset=0x0000003c, LSDA offset=0x0000003c
  [1]: function offset=0x00003fa9, 2nd level page offset=0x00000000, LSDA offset=0x0000003c
LSDA descriptors:
Second level indices:
  Second level index[0]: offset in section=0x0000003c, base function offset=0x00003f50
    Page encodings: (count = 1)
      encoding[2]: 0x01000000
    [0]: function offset=0x00003f50, encoding[0]=0x04000000
    [1]: function offset=0x00003f70, encoding[2]=0x01000000
    [2]: function offset=0x00003f90, encoding[1]=0x02000000
)";

// The example's text up to and including "Second level indices:".
std::string example_text_before_pages() {
  std::string text = EXAMPLE_TEXT;
  // The cut falls before the line end, so the result has none; callers add it together with their
  // own page blocks.
  return text.substr(0, text.find("\n  Second level index[0]"));
}

// Overwrites a little-endian 32-bit value.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, std::initializer_list<std::pair<size_t, uint32_t>> words) {
  // Works on its own copy and goes through at(), so an offset outside the table throws instead of
  // writing past the end. Two 16-bit fields can be set with one word: 0xffff0010 at 64 puts 0x0010
  // at 64 and 0xffff at 66.
  for (auto [offset, value] : words) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
  }
  return bytes;
}

std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// The text of a table that must decode; fails the test otherwise.
std::string decoded_text(const std::vector<uint8_t>& bytes, bool big_endian = false) {
  // The error is turned into a test failure that names the message, and the empty string returned
  // then fails the caller's comparison too, without reading a missing result.
  UnwindDecoding decoding = decode_unwind_info(bytes, big_endian);
  if (!decoding.result.ok()) {
    ADD_FAILURE() << "decoding stopped: " << decoding.result.error().message;
    return {};
  }
  return unwind_info_text(*decoding.result);
}

// The message of a table that must not decode; fails the test otherwise.
std::string failure_message(const std::vector<uint8_t>& bytes) {
  // Reads little-endian only, which fits the damaged tables, since patching writes that order as
  // well.
  UnwindDecoding decoding = decode_unwind_info(bytes, false);
  if (!decoding.result.ok()) return decoding.result.error().message;
  ADD_FAILURE() << "decoded although damaged";
  return {};
}

// ---- Real links ----

std::vector<uint8_t> unwind_section_of(const std::vector<uint8_t>& file) {
  auto parsed = parse_macho(file, true);
  if (!parsed.ok()) {
    ADD_FAILURE() << parsed.error().message;
    return {};
  }
  const MachoView& view = *parsed;
  for (const MachoSection& section : view.sections) {
    if (as_text(name16_bytes(section.sectname)) != "__unwind_info") continue;
    // A section whose range cannot be read from the file is passed over, and the search then ends
    // in the failure below. The bytes are copied out, so the result does not depend on the file's
    // buffer, which callers pass as a temporary.
    auto bytes = view.file.bytes(section.offset, section.size);
    if (bytes) return {bytes->begin(), bytes->end()};
  }
  ADD_FAILURE() << "no readable __unwind_info section";
  return {};
}

TEST(UnwindInfoFixtures, TextsOfLinkedExecutables) {
  struct Case {
    const char* fixture;
    const char* text;
  };
  // The offsets follow from the counts. In the last text three common encodings end at 0x1c + 12 =
  // 0x28, one personality at 0x2c, two top-level entries of 12 bytes at 0x44, and two descriptors
  // of 8 bytes at 0x54, where the page starts. A page without encodings of its own leaves an empty
  // line in their place.
  const Case cases[] = {
      {"macho/exe_x86_64", R"(Version:                                   0x1
Common encodings array section offset:     0x1c
Number of common encodings in array:       0x1
Personality function array section offset: 0x20
Number of personality functions in array:  0x0
Index array section offset:                0x20
Number of indices in array:                0x2
Common encodings: (count = 1)
  encoding[0]: 0x01000000
Personality functions: (count = 0)
Top level indices: (count = 2)
  [0]: function offset=0x000005e0, 2nd level page offset=0x00000038, LSDA offset=0x00000038
  [1]: function offset=0x000005ef, 2nd level page offset=0x00000000, LSDA offset=0x00000038
LSDA descriptors:
Second level indices:
  Second level index[0]: offset in section=0x00000038, base function offset=0x000005e0
    Page encodings: (count = 0)

    [0]: function offset=0x000005e0, encoding[0]=0x01000000
)"},
      {"macho/exe_arm64", R"(Version:                                   0x1
Common encodings array section offset:     0x1c
Number of common encodings in array:       0x2
Personality function array section offset: 0x24
Number of personality functions in array:  0x0
Index array section offset:                0x24
Number of indices in array:                0x2
Common encodings: (count = 2)
  encoding[0]: 0x04000000
  encoding[1]: 0x02000000
Personality functions: (count = 0)
Top level indices: (count = 2)
  [0]: function offset=0x00000598, 2nd level page offset=0x0000003c, LSDA offset=0x0000003c
  [1]: function offset=0x000005d4, 2nd level page offset=0x00000000, LSDA offset=0x0000003c
LSDA descriptors:
Second level indices:
  Second level index[0]: offset in section=0x0000003c, base function offset=0x00000598
    Page encodings: (count = 0)

    [0]: function offset=0x00000598, encoding[1]=0x02000000
    [1]: function offset=0x000005ac, encoding[0]=0x04000000
)"},
      // Cleanups under -fexceptions: a personality function and two LSDA descriptors.
      {"macho/exe_cleanup_x86_64", R"(Version:                                   0x1
Common encodings array section offset:     0x1c
Number of common encodings in array:       0x3
Personality function array section offset: 0x28
Number of personality functions in array:  0x1
Index array section offset:                0x2c
Number of indices in array:                0x2
Common encodings: (count = 3)
  encoding[0]: 0x51010001
  encoding[1]: 0x01010001
  encoding[2]: 0x01000000
Personality functions: (count = 1)
  personality[0]: 0x00002000
Top level indices: (count = 2)
  [0]: function offset=0x00000630, 2nd level page offset=0x00000054, LSDA offset=0x00000044
  [1]: function offset=0x000006f5, 2nd level page offset=0x00000000, LSDA offset=0x00000054
LSDA descriptors:
  [0]: function offset=0x00000650, LSDA offset=0x0000073c
  [1]: function offset=0x00000690, LSDA offset=0x00000748
Second level indices:
  Second level index[0]: offset in section=0x00000054, base function offset=0x00000630
    Page encodings: (count = 0)

    [0]: function offset=0x00000630, encoding[2]=0x01000000
    [1]: function offset=0x00000650, encoding[0]=0x51010001
    [2]: function offset=0x00000690, encoding[0]=0x51010001
    [3]: function offset=0x000006d0, encoding[1]=0x01010001
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::vector<uint8_t> section = unwind_section_of(read_fixture(c.fixture));
    EXPECT_EQ(decoded_text(section), c.text);
    // The linked tables use no page kind that the decoder has to report.
    EXPECT_TRUE(decode_unwind_info(section, false).unsupported.empty());
  }
}

// ---- Decoded records ----

TEST(UnwindInfoDecoding, ExampleTableRecordsInEitherByteOrder) {
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian);
    UnwindDecoding decoding = decode_unwind_info(example_table(big_endian), big_endian);
    ASSERT_TRUE(decoding.result.ok()) << decoding.result.error().message;
    const UnwindInfo& info = *decoding.result;
    EXPECT_EQ(info.header.num_indices, 2u);
    EXPECT_EQ(info.common_encodings, (std::vector<uint32_t>{0x04000000, 0x02000000}));
    EXPECT_TRUE(info.personalities.empty());
    ASSERT_EQ(info.indices.size(), 2u);
    EXPECT_EQ(info.indices[1].function_offset, 0x3fa9u);
    // The last top-level entry has page offset 0, which means no page. It marks where the covered
    // functions end, so two entries give a single page.
    EXPECT_EQ(info.indices[1].second_level_page_offset, 0u);
    EXPECT_TRUE(info.lsda_descriptors.empty());
    ASSERT_EQ(info.pages.size(), 1u);
    const UnwindPage& page = info.pages[0];
    EXPECT_EQ(page.offset, 0x3cu);
    EXPECT_EQ(page.base_function_offset, 0x3f50u);
    EXPECT_EQ(page.encodings, (std::vector<uint32_t>{0x01000000}));
    struct Expected {
      uint32_t function_offset;
      uint8_t encoding_index;
      uint32_t encoding;
    };
    // The encoding is already looked up for each entry: index 2 lies past the two common encodings
    // and selects the first one of the page, 0x01000000.
    const Expected expected[] = {{0x3f50, 0, 0x04000000}, {0x3f70, 2, 0x01000000}, {0x3f90, 1, 0x02000000}};
    // Checked as a fatal condition because the loop indexes both lists by the same number.
    ASSERT_EQ(page.entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
      EXPECT_EQ(page.entries[i].function_offset, expected[i].function_offset) << i;
      EXPECT_EQ(page.entries[i].encoding_index, expected[i].encoding_index) << i;
      EXPECT_EQ(page.entries[i].encoding, expected[i].encoding) << i;
    }
  }
}

// An entry's 24-bit offset is added to its page's base function offset modulo 2^32.
TEST(UnwindInfoDecoding, EntryOffsetsWrapAroundThePageBase) {
  // Offset 36 is the first top-level entry's function offset, the base of the page; 84 is the
  // third page entry, now with index 1 and offset 0x200. The sum 0xffffff00 + 0x200 exceeds 32
  // bits and leaves 0x100.
  UnwindDecoding decoding = decode_unwind_info(patched(example_table(), {{36, 0xffffff00}, {84, 0x01000200}}), false);
  ASSERT_TRUE(decoding.result.ok()) << decoding.result.error().message;
  ASSERT_EQ(decoding.result->pages.size(), 1u);
  const std::vector<UnwindPageEntry>& entries = decoding.result->pages[0].entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].function_offset, 0xffffff00u);
  EXPECT_EQ(entries[2].function_offset, 0x100u);
}

// ---- Texts of hand-built tables ----

TEST(UnwindInfoText, ExampleTableInEitherByteOrder) {
  // Both byte orders must give the same text, since the order matters for reading alone.
  EXPECT_EQ(decoded_text(example_table(false), false), EXAMPLE_TEXT);
  EXPECT_EQ(decoded_text(example_table(true), true), EXAMPLE_TEXT);
}

TEST(UnwindInfoText, AppendsBehindExistingText) {
  UnwindDecoding decoding = decode_unwind_info(example_table(), false);
  ASSERT_TRUE(decoding.result.ok());
  std::string out = "kept:";
  // The appending form adds to the caller's string and leaves what is already there in place.
  append_unwind_info_text(*decoding.result, out);
  EXPECT_EQ(out, std::string("kept:") + EXAMPLE_TEXT);
}

TEST(UnwindInfoText, HeaderOnlyTableHasEmptyLists) {
  // The header is 28 bytes, 0x1c, so the three array offsets point exactly at the section end.
  // With counts of zero nothing is read there, and this is no error.
  std::vector<uint8_t> header = SectionBytes().u32s({1, 0x1c, 0, 0x1c, 0, 0x1c, 0}).bytes();
  EXPECT_EQ(decoded_text(header), R"(Version:                                   0x1
Common encodings array section offset:     0x1c
Number of common encodings in array:       0x0
Personality function array section offset: 0x1c
Number of personality functions in array:  0x0
Index array section offset:                0x1c
Number of indices in array:                0x0
Common encodings: (count = 0)
Personality functions: (count = 0)
Top level indices: (count = 0)
LSDA descriptors:
Second level indices:
)");
}

// Each array sits at its own offset from the section start, with junk words between
// them: common encodings at 0x20, the personality at 0x2c, the top-level entries at
// 0x34, the LSDA descriptors at 0x50 (where the first entry points) and the page at 0x5c.
std::vector<uint8_t> table_with_gaps() {
  // A decoder that assumed the arrays to follow one another would pick up this word as a value.
  // The two LSDA offsets 0x50 and 0x58 are 8 bytes apart, which makes one descriptor. The single
  // page entry has index 2 and offset 0.
  const uint32_t junk = 0xdeadbeef;
  return SectionBytes()
      .u32s({1, 0x20, 2, 0x2c, 1, 0x34, 2})
      .u32s({junk, 0x04000000, 0x02000000})
      .u32s({junk, 0x1234})
      .u32s({junk, 0x3f50, 0x5c, 0x50, 0x3fa9, 0, 0x58})
      .u32s({junk, 0x3f50, 0x9000})
      .u32s({junk, 3})
      .u16s({0x10, 1, 0x0c, 1})
      .u32s({0x01000000, 0x02000000})
      .bytes();
}

TEST(UnwindInfoDecoding, ArraysAreReadAtTheirHeaderOffsets) {
  UnwindDecoding decoding = decode_unwind_info(table_with_gaps(), false);
  ASSERT_TRUE(decoding.result.ok()) << decoding.result.error().message;
  const UnwindInfo& info = *decoding.result;
  EXPECT_EQ(info.common_encodings, (std::vector<uint32_t>{0x04000000, 0x02000000}));
  EXPECT_EQ(info.personalities, (std::vector<uint32_t>{0x1234}));
  ASSERT_EQ(info.indices.size(), 2u);
  EXPECT_EQ(info.indices[0].function_offset, 0x3f50u);
  EXPECT_EQ(info.indices[0].second_level_page_offset, 0x5cu);
  EXPECT_EQ(info.indices[1].lsda_offset, 0x58u);
  ASSERT_EQ(info.lsda_descriptors.size(), 1u);
  EXPECT_EQ(info.lsda_descriptors[0].function_offset, 0x3f50u);
  EXPECT_EQ(info.lsda_descriptors[0].lsda_offset, 0x9000u);
  ASSERT_EQ(info.pages.size(), 1u);
  ASSERT_EQ(info.pages[0].entries.size(), 1u);
  // Index 2 passes over the two common encodings and reaches the page's own.
  EXPECT_EQ(info.pages[0].entries[0].encoding, 0x01000000u);
}

TEST(UnwindInfoDamage, ArrayOffsetsPastTheSectionEnd) {
  struct Case {
    const char* name;
    size_t field;
    const char* message;
  };
  // Fields 4, 12 and 20 are the header's array offsets; 60 is the LSDA offset of the first
  // top-level entry, at 0x34 + 8. The value 0xfffffff0 lies near the top of the 32-bit range, so
  // adding to it must not wrap round to the start of the section. In the last row the distance to
  // 0x58 wraps to 0x68, which still asks for 13 descriptors and so causes a read.
  const Case cases[] = {
      {"common encodings", 4, "Cannot read unwind info encoding"},
      {"personalities", 12, "Cannot read unwind info personality_fn"},
      {"indices", 20, "Cannot read unwind info function_offset"},
      {"LSDA descriptors", 60, "Cannot read unwind info function_offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_message(patched(table_with_gaps(), {{c.field, 0xfffffff0}})), c.message);
  }
}

TEST(UnwindInfoText, NoPagesWhenTheFirstEntryHasNone) {
  // Offset 40 is the first entry's page offset; with 0 there, neither top-level entry has a page.
  std::vector<uint8_t> bytes = patched(example_table(), {{40, 0}});
  std::string expected = EXAMPLE_TEXT;
  // The replaced stretch is 22 characters long, 12 for the label with its equals sign and 10 for
  // the number. The first match belongs to entry 0, the one that was patched.
  expected.replace(expected.find("page offset=0x0000003c"), 22, "page offset=0x00000000");
  // Cutting before the page block also takes away the line end of the heading, so it is put back.
  expected = expected.substr(0, expected.find("\n  Second level index[0]")) + "\n";
  EXPECT_EQ(decoded_text(bytes), expected);
}

// Without a sentinel every top-level entry has a page; here both share one, and each
// adds its own base function offset to the page's entries.
TEST(UnwindInfoText, SharedPageTakesEachEntrysBase) {
  // Offset 52 is the second entry's page offset, formerly 0. Its base 0x3fa9 gives 0x3fa9, 0x3fc9
  // and 0x3fe9 for the same three page entries that the first base turns into 0x3f50, 0x3f70 and
  // 0x3f90.
  std::string text = decoded_text(patched(example_table(), {{52, 0x3c}}));
  EXPECT_NE(text.find(R"(
  Second level index[1]: offset in section=0x0000003c, base function offset=0x00003fa9
    Page encodings: (count = 1)
      encoding[2]: 0x01000000
    [0]: function offset=0x00003fa9, encoding[0]=0x04000000
    [1]: function offset=0x00003fc9, encoding[2]=0x01000000
    [2]: function offset=0x00003fe9, encoding[1]=0x02000000
)"),
            std::string::npos)
      << text;
}

TEST(UnwindInfoText, RegularAndUnknownPagesShowNoEntries) {
  struct Case {
    uint32_t kind;
    std::vector<std::string> unsupported;
  };
  // Offset 60 holds the page's kind, and 3 is the one whose entries are decoded. Kind 2 is passed
  // over silently, while others are also reported, with the number as an unsigned decimal. None of
  // them stops the decoding.
  const Case cases[] = {
      {2, {}},
      {1, {"Unknown second level unwind info kind 1"}},
      {0xffffffff, {"Unknown second level unwind info kind 4294967295"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    UnwindDecoding decoding = decode_unwind_info(patched(example_table(), {{60, c.kind}}), false);
    EXPECT_EQ(decoding.unsupported, c.unsupported);
    ASSERT_TRUE(decoding.result.ok());
    // The block keeps its heading though the page gave no records: one empty line stands for the
    // missing encodings and another for the missing entries.
    EXPECT_EQ(unwind_info_text(*decoding.result),
              example_text_before_pages() +
                  "\n  Second level index[0]: offset in section=0x0000003c, base function offset=0x00003f50"
                  "\n    Page encodings: (count = 0)\n\n\n");
  }
}

TEST(UnwindInfoText, BlocksOfEmptyPagesKeepTheirEmptyLines) {
  // Both top-level entries now point at the same page, and its kind 2 shows no entries. Two blocks
  // in a row reveal whether the empty lines belong to each block or just to the end of the text.
  std::vector<uint8_t> bytes = patched(example_table(), {{60, 2}, {52, 0x3c}});
  std::string before_pages = example_text_before_pages();
  // The sentinel's page offset is the first zero one in the text, so the search finds entry 1.
  before_pages.replace(before_pages.find("page offset=0x00000000"), 22, "page offset=0x0000003c");
  EXPECT_EQ(decoded_text(bytes),
            before_pages +
                "\n  Second level index[0]: offset in section=0x0000003c, base function offset=0x00003f50"
                "\n    Page encodings: (count = 0)\n"
                "\n"
                "\n  Second level index[1]: offset in section=0x0000003c, base function offset=0x00003fa9"
                "\n    Page encodings: (count = 0)\n\n\n");
}

// ---- Damaged tables ----

TEST(UnwindInfoDamage, SectionEndingBeforeAFieldNamesThatField) {
  struct Case {
    size_t size;
    const char* message;
  };
  // The sizes walk through the table in reading order: header, common encodings, top-level
  // entries, then the page's header, encodings and entries. A field that is partly there counts as
  // missing: 3 bytes are no version, 35 bytes cut the second encoding short, and 87 lack the last
  // byte of the last entry. Sizes 36 and 48 end before the first and second top-level entry, so
  // both name the function offset.
  const Case cases[] = {
      {0, "Cannot read unwind info version"},
      {3, "Cannot read unwind info version"},
      {4, "Cannot read unwind info common_encodings_offset"},
      {8, "Cannot read unwind info num_common_encodings"},
      {12, "Cannot read unwind info personalities_offset"},
      {16, "Cannot read unwind info num_personalities"},
      {20, "Cannot read unwind info indices_offset"},
      {24, "Cannot read unwind info num_indices"},
      {28, "Cannot read unwind info encoding"},
      {35, "Cannot read unwind info encoding"},
      {36, "Cannot read unwind info function_offset"},
      {40, "Cannot read unwind info second_level_page_offset"},
      {44, "Cannot read unwind info lsda_offset"},
      {48, "Cannot read unwind info function_offset"},
      {60, "Cannot read unwind info lsda_entry kind"},
      {64, "Cannot read unwind info lsda_entry entries_offset"},
      {66, "Cannot read unwind info lsda_entry num_entries"},
      {68, "Cannot read unwind info lsda_entry page_encodings_offset"},
      {70, "Cannot read unwind info lsda_entry num_page_encodings"},
      {72, "Cannot read unwind info lsda_entry encoding"},
      {76, "Cannot read unwind info lsda_entry entry"},
      {87, "Cannot read unwind info lsda_entry entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(failure_message(truncated(example_table(), c.size)), c.message);
  }
}

TEST(UnwindInfoDamage, PersonalityAndLsdaFieldsPastTheEnd) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // The header promises one personality at 0x1c, which is exactly where the section ends.
  std::vector<uint8_t> one_personality = SectionBytes().u32s({1, 0x1c, 0, 0x1c, 1, 0x20, 0}).bytes();
  // A first LSDA offset of 0x34 and a last of 0x44 ask for two descriptors behind the
  // entries; the section holds one and a half.
  std::vector<uint8_t> lsda_table = SectionBytes()
                                        .u32s({1, 0x1c, 0, 0x1c, 0, 0x1c, 2})
                                        .u32s({0x100, 0, 0x34, 0x200, 0, 0x44})
                                        .u32s({0x100, 0x400, 0x180})
                                        .bytes();
  // The descriptors start at 52. With 64 bytes the second one has its function offset but not its
  // LSDA offset; cut to 60 bytes, the first is whole and the second is missing from its first
  // field on. The top-level entries have page offset 0, so no page can fail first.
  const Case cases[] = {
      {"personality", one_personality, "Cannot read unwind info personality_fn"},
      {"descriptor lsda_offset", lsda_table, "Cannot read unwind info lsda_offset"},
      {"descriptor function_offset", truncated(lsda_table, 60), "Cannot read unwind info function_offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_message(c.bytes), c.message);
  }
}

// Counts far beyond the section stop at the end of its bytes instead of being trusted.
// `entries` top-level entries that all point at the example's one page.
std::vector<uint8_t> table_sharing_one_page(uint32_t entries) {
  // The page follows the header and two encodings, 36 bytes together, and the top-level entries of
  // 12 bytes each. Four entries put it at 84.
  const uint32_t page = 36 + 12 * entries;
  SectionBytes bytes(false);
  bytes.u32s({1, 0x1c, 2, 0x24, 0, 0x24, entries}).u32s({0x04000000, 0x02000000});
  // The bases differ by one so that the blocks can be told apart, while the equal LSDA offsets
  // keep the number of descriptors at zero.
  for (uint32_t i = 0; i < entries; ++i) bytes.u32s({0x3f50 + i, page, 0x3c});
  return bytes.u32s({3}).u16s({0x10, 3, 0x0c, 1}).u32s({0x01000000}).u32s({0, 0x02000020, 0x01000040}).bytes();
}

TEST(UnwindInfoDamage, PagesSharingTheirWordsStopBeforeTheTextOutgrowsTheInput) {
  // A few entries may share a page; many cannot, since the words decoded would
  // outnumber the words of the section.
  EXPECT_NE(decoded_text(table_sharing_one_page(4)).find("Second level index[3]"), std::string::npos);
  // Forty entries make a section of 136 words, but reading the page's encoding and three entries
  // forty times comes to 160. With four entries it is 16 against 28.
  EXPECT_EQ(failure_message(table_sharing_one_page(40)), "Invalid unwind info: second level pages overlap");
}

TEST(UnwindInfoDamage, HugeCountsStopAtTheSectionEnd) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // Offsets 8, 16 and 24 are the header's counts, and 64 and 68 each cover a 16-bit offset in the
  // page and the count after it, which is raised to 0xffff while the offset stays valid. Reading
  // therefore starts in the right place and ends at the first value that no longer fits.
  const Case cases[] = {
      {"common encodings", patched(example_table(), {{8, 0xffffffff}}), "Cannot read unwind info encoding"},
      {"personalities", patched(example_table(), {{16, 0xffffffff}}), "Cannot read unwind info personality_fn"},
      // Four entries fit behind the header; of the fifth only the function offset does.
      {"indices", patched(example_table(), {{24, 0xffffffff}}), "Cannot read unwind info second_level_page_offset"},
      // A last LSDA offset below the first wraps around to about 2^29 descriptors; the
      // 20 bytes from the first one's offset to the end hold two and a half.
      {"wrapped LSDA count", truncated(patched(example_table(), {{44, 0x40}}), 84),
       "Cannot read unwind info lsda_offset"},
      {"page entries", patched(example_table(), {{64, 0xffff0010}}), "Cannot read unwind info lsda_entry entry"},
      {"page encodings", patched(example_table(), {{68, 0xffff000c}}), "Cannot read unwind info lsda_entry encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_message(c.bytes), c.message);
  }
}

TEST(UnwindInfoDamage, PageAndArraysPastTheSectionEnd) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // Offset 40 is the first entry's page offset. The value 88 is the table's exact size, so not
  // even the first byte of the kind is there. The words at 64 and 68 keep the counts of 3 and 1
  // but move the arrays 0xffff bytes from the page start, far behind the section.
  const Case cases[] = {
      {"page offset", patched(example_table(), {{40, 0xfffffff0}}), "Cannot read unwind info lsda_entry kind"},
      {"page offset at the end", patched(example_table(), {{40, 88}}), "Cannot read unwind info lsda_entry kind"},
      {"entry array", patched(example_table(), {{64, 0x0003ffff}}), "Cannot read unwind info lsda_entry entry"},
      {"page encoding array", patched(example_table(), {{68, 0x0001ffff}}),
       "Cannot read unwind info lsda_entry encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_message(c.bytes), c.message);
  }
}

TEST(UnwindInfoDamage, EncodingIndexThatSelectsNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // Offsets 76, 80 and 84 are the three page entries, with the index in the top byte. Of two bad
  // indices, 255 and 5, the one in the earlier entry is named. A bad index does not end the
  // decoding at once: the next page is still read, and an error there replaces the one about the
  // index.
  const Case cases[] = {
      // Two common encodings and one page encoding: 3 is the first index past both.
      {"one past the page encodings", patched(example_table(), {{80, 0x03000020}}),
       "Invalid unwind info encoding index 3"},
      {"first of several in entry order", patched(example_table(), {{76, 0xff000000}, {84, 0x05000040}}),
       "Invalid unwind info encoding index 255"},
      // The second top-level entry now has a page, which lies past the section end.
      {"a later stop wins", patched(example_table(), {{80, 0x03000020}, {52, 0x1000}}),
       "Cannot read unwind info lsda_entry kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_message(c.bytes), c.message);
  }
}

TEST(UnwindInfoDamage, UnsupportedPagesBeforeAStopAreStillReported) {
  // The first page gets the unknown kind 7, and the second top-level entry points to a page at
  // 0x1000, behind the section. The note about the first must still be there after the second has
  // turned the result into an error.
  UnwindDecoding decoding = decode_unwind_info(patched(example_table(), {{60, 7}, {52, 0x1000}}), false);
  EXPECT_EQ(decoding.unsupported, std::vector<std::string>{"Unknown second level unwind info kind 7"});
  ASSERT_FALSE(decoding.result.ok());
  EXPECT_EQ(decoding.result.error().message, "Cannot read unwind info lsda_entry kind");
}

}  // namespace
}  // namespace tessel
