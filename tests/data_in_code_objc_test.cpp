/*
 * Checks the decoding and text rendering of two small Mach-O tables: data-in-code entries and the
 * Objective-C image info. Hand-written byte lists cover both byte orders, short input and unusual
 * values, and compare decoded fields or exact strings. DataRegionsObject loads an assembled object
 * and finds the same two tables through its load commands and sections, so the last test of each
 * half runs from real bytes to the finished text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "macho/read/data_in_code.hpp"
#include "macho/read/objc_image_info.hpp"
#include "macho/read/view.hpp"
#include "macho/text/data_in_code_text.hpp"
#include "macho/text/objc_text.hpp"
#include "macho/text/section_text.hpp"
#include "test_support.hpp"

namespace tessel {

// Lets GoogleTest print readable entries when a comparison fails. It is found by
// argument-dependent lookup in the entry's namespace, so it must stay outside the unnamed
// namespace below.
void PrintTo(const DataInCodeEntry& entry, std::ostream* out) {
  *out << "{" << entry.offset << ", " << entry.length << ", " << entry.kind << "}";
}

namespace {

using testing::read_fixture;

using ByteList = std::vector<uint8_t>;

// The object assembled from fixtures/macho/src/data_regions.s.
struct DataRegionsObject {
  // Members are initialised in declaration order, so the bytes must stay above the view that is
  // parsed from them.
  ByteList bytes = read_fixture("macho/obj_data_regions.o");
  MachoView view = parse_macho(bytes, true).value();

  // The data of the object's LC_DATA_IN_CODE command.
  ByteReader data_in_code() const {
    // Load commands start right after the Mach-O header and lie back to back, so the walk begins
    // at the header's size.
    uint64_t offset = view.header_size();
    for (uint32_t i = 0; i < view.header.ncmds; ++i) {
      // A new cursor for each command makes the position independent of how many fields were read
      // from the previous one.
      Cursor command(view.file, offset);
      const uint32_t cmd = command.u32();
      const uint32_t cmdsize = command.u32();
      if (cmd == 0x29) {
        const uint32_t dataoff = command.u32();
        const uint32_t datasize = command.u32();
        return *view.file.sub(dataoff, datasize);
      }
      // The command size includes the two fields just read, so it is added to the command's start
      // and not to the cursor's position.
      offset += cmdsize;
    }
    // Records the failure without leaving the function, as the fatal GoogleTest macros can't be
    // used where a value is returned. The caller goes on with an empty reader.
    ADD_FAILURE() << "no LC_DATA_IN_CODE";
    return {};
  }
  ByteReader section(std::string_view name) const {
    for (const MachoSection& section : view.sections) {
      // Matches the section name alone and takes the first hit, whichever segment it belongs to.
      if (name_field_text(section.sectname) == name) return *view.file.sub(section.offset, section.size);
    }
    ADD_FAILURE() << "no section " << name;
    return {};
  }
};

// ---- Data in code ----

TEST(DataInCodeDecoding, WholeEntriesInTheFilesByteOrder) {
  // An entry takes 8 bytes: a 32-bit offset, then a 16-bit length and a 16-bit kind. Here 40 1f 00
  // 00 is 0x1f40, followed by 24 and 4.
  const ByteList little = {0x40, 0x1f, 0, 0, 24, 0, 4, 0, 0x78, 0x56, 0x34, 0x12, 0xff, 0xff, 0x00, 0x01};
  const ByteList big = {0, 0, 0x1f, 0x40, 0, 24, 0, 4, 0x12, 0x34, 0x56, 0x78, 0xff, 0xff, 0x01, 0x00};
  const std::vector<DataInCodeEntry> both = {{0x1f40, 24, 4}, {0x12345678, 0xffff, 0x100}};
  struct Case {
    const char* name;
    ByteReader table;
    std::vector<DataInCodeEntry> entries;
  };
  // The big-endian case needs each field swapped on its own, because reversing 8 bytes at once
  // would also exchange the fields. With 15 bytes, one whole entry fits and the remaining 7 are
  // dropped without an error.
  const Case cases[] = {
      {"little-endian", ByteReader(little, false), both},
      {"big-endian, swapped field by field", ByteReader(big, true), both},
      {"trailing bytes are ignored", ByteReader(Bytes(little).first(15), false), {{0x1f40, 24, 4}}},
      {"fewer than 8 bytes hold no entry", ByteReader(Bytes(little).first(7), false), {}},
      {"no bytes", ByteReader(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_data_in_code(c.table), c.entries);
  }
}

TEST(DataInCodeText, KindsInBothModes) {
  struct Case {
    uint16_t kind;
    const char* name;
  };
  // The values 0 and 6 lie just outside the named kinds 1 to 5, and 65535 is the largest the field
  // can hold.
  const Case cases[] = {
      {0, "Unknown DataInCode kind"},
      {1, "DATA"},
      {2, "JUMP_TABLE8"},
      {3, "JUMP_TABLE16"},
      {4, "JUMP_TABLE32"},
      {5, "ABS_JUMP_TABLE32"},
      {6, "Unknown DataInCode kind"},
      {65535, "Unknown DataInCode kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const DataInCodeEntry entry{0x1f40, 24, c.kind};
    EXPECT_EQ(data_in_code_entry_text(entry, true), std::string("0x00001f40     24 ") + c.name);
    // Numeric mode prints the kind as it is, so an unknown kind keeps its number here, while
    // symbolic mode replaces it with the fallback text.
    EXPECT_EQ(data_in_code_entry_text(entry, false), "0x00001f40     24 " + std::to_string(c.kind));
  }
}

TEST(DataInCodeText, OffsetAndLengthColumns) {
  struct Case {
    DataInCodeEntry entry;
    const char* text;
  };
  // The offset has eight zero-padded digits. The length is right-aligned in the seven characters
  // after it, so even 65535 keeps two spaces in front.
  const Case cases[] = {
      {{0, 0, 1}, "0x00000000      0 DATA"},
      {{0xffffffff, 65535, 1}, "0xffffffff  65535 DATA"},
      {{0xabc, 123, 2}, "0x00000abc    123 JUMP_TABLE8"},
  };
  for (const Case& c : cases) EXPECT_EQ(data_in_code_entry_text(c.entry, true), c.text);
}

TEST(DataInCodeText, TableTexts) {
  struct Case {
    const char* name;
    std::vector<DataInCodeEntry> entries;
    bool symbolic;
    const char* text;
  };
  // The heading says "entries" even for one, rows keep the table's order instead of being sorted
  // by offset, and there is no newline after the last line.
  const Case cases[] = {
      {"one entry", {{0x1f40, 24, 4}}, true,
       "Data in code table (1 entries)\noffset     length kind\n0x00001f40     24 JUMP_TABLE32"},
      {"one entry, numeric", {{0x1f40, 24, 4}}, false,
       "Data in code table (1 entries)\noffset     length kind\n0x00001f40     24 4"},
      {"empty table", {}, true, "Data in code table (0 entries)\noffset     length kind"},
      {"entries in table order", {{0x20, 8, 0}, {0x10, 4, 1}}, false,
       "Data in code table (2 entries)\noffset     length kind\n0x00000020      8 0\n0x00000010      4 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(data_in_code_table_text(c.entries, c.symbolic), c.text);
  }
}

// As llvm-objdump --macho --data-in-code shows the object's table.
TEST(DataInCodeText, AssembledObject) {
  const DataRegionsObject object;
  const std::vector<DataInCodeEntry> entries = decode_data_in_code(object.data_in_code());
  // The ranges don't have to touch: the second entry ends at 0x14 + 2 = 0x16, while the third
  // starts at 0x18.
  EXPECT_EQ(data_in_code_table_text(entries, true),
            "Data in code table (4 entries)\n"
            "offset     length kind\n"
            "0x00000008     12 JUMP_TABLE32\n"
            "0x00000014      2 JUMP_TABLE8\n"
            "0x00000018      4 DATA\n"
            "0x0000001c      2 JUMP_TABLE16");
  EXPECT_EQ(data_in_code_table_text(entries, false),
            "Data in code table (4 entries)\n"
            "offset     length kind\n"
            "0x00000008     12 4\n"
            "0x00000014      2 2\n"
            "0x00000018      4 1\n"
            "0x0000001c      2 3");
}

// ---- Objective-C image info ----

TEST(ObjcImageInfoDecoding, VersionAndFlagsInTheFilesByteOrder) {
  // The ninth byte, 0xee, lies beyond the two 32-bit fields and must be ignored.
  const ByteList little = {1, 0, 0, 0, 0x40, 0x07, 0, 0, 0xee};
  const ByteList big = {0, 0, 0, 1, 0, 0, 0x07, 0x40};
  for (const ByteReader& section : {ByteReader(little, false), ByteReader(big, true)}) {
    auto decoded = decode_objc_image_info(section);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->version, 1u);
    EXPECT_EQ(decoded->flags, 0x740u);
    // The Swift version is the second-lowest byte of the flags: 0x740 >> 8 gives 7, and the
    // remaining 0x40 is a flag bit.
    EXPECT_EQ(decoded->swift_version(), 7);
  }
}

TEST(ObjcImageInfoDecoding, ShortSectionsStopWithTheMissingField) {
  const ByteList seven(7, 0);
  struct Case {
    size_t size;
    const char* message;
  };
  // The message names the first field that doesn't fit: under 4 bytes that is the version, and
  // from 4 to 7 bytes the flags.
  const Case cases[] = {
      {0, "Cannot read ObjCImageInfo64 version"},
      {3, "Cannot read ObjCImageInfo64 version"},
      {4, "Cannot read ObjCImageInfo64 flags"},
      {7, "Cannot read ObjCImageInfo64 flags"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto decoded = decode_objc_image_info(ByteReader(Bytes(seven).first(c.size), false));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message, c.message);
  }
}

TEST(ObjcImageInfoText, FlagNamesAndSwiftVersion) {
  struct Case {
    ObjcImageInfo info;
    const char* text;
  };
  // Flag names are joined by newlines, but the Swift text follows the last name directly. In 0x663
  // the low byte is 0x40 + 0x20 + 2 + 1, giving four names, and the next byte is 6. With neither
  // names nor a version, the space after the number remains. In 0x10000 the set bit lies above the
  // version byte, so it doesn't count as a version.
  const Case cases[] = {
      {{0, 0x740}, "version 0\nflags   0x740 OBJC_IMAGE_HAS_CATEGORY_CLASS_PROPERTIESSwift 5 or later"},
      {{0, 0x700}, "version 0\nflags   0x700 Swift 5 or later"},
      {{0, 0x41}, "version 0\nflags   0x41 OBJC_IMAGE_IS_REPLACEMENT\nOBJC_IMAGE_HAS_CATEGORY_CLASS_PROPERTIES"},
      {{0, 0}, "version 0\nflags   0x0 "},
      {{0, 0x800}, "version 0\nflags   0x800 Unknown future version of swift"},
      {{0, 0xff00}, "version 0\nflags   0xff00 Unknown future version of swift"},
      {{4294967295, 0x663},
       "version 4294967295\nflags   0x663 OBJC_IMAGE_IS_REPLACEMENT\nOBJC_IMAGE_SUPPORTS_GC\n"
       "OBJC_IMAGE_IS_SIMULATED\nOBJC_IMAGE_HAS_CATEGORY_CLASS_PROPERTIESSwift 4.1/Swift 4.2"},
      // Bits without a name show only in the number.
      {{2, 0xffff00bc}, "version 2\nflags   0xffff00bc OBJC_IMAGE_IS_SIMULATED"},
      {{0, 0x10000}, "version 0\nflags   0x10000 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(objc_image_info_text(c.info), c.text);
  }
}

TEST(ObjcImageInfoText, SwiftVersions) {
  // The position in the list is the version number, and version 0 gives an empty text.
  const char* const texts[] = {"",          "Swift 1.0",        "Swift 1.1",
                               "Swift 2.0", "Swift 3.0",        "Swift 4.0",
                               "Swift 4.1/Swift 4.2", "Swift 5 or later"};
  for (uint8_t version = 0; version < 8; ++version) EXPECT_EQ(swift_version_text(version), texts[version]);
  for (uint8_t version : {8, 9, 255}) {
    // The cast makes a failure message show a number, since a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(swift_version_text(version), "Unknown future version of swift") << int(version);
  }
}

// As llvm-otool -ov shows it: version 0, flags 0x740.
TEST(ObjcImageInfoText, AssembledObject) {
  const DataRegionsObject object;
  // Reads the section from the assembled object, so this also covers finding it by name before
  // decoding.
  auto decoded = decode_objc_image_info(object.section("__objc_imageinfo"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(objc_image_info_text(*decoded),
            "version 0\nflags   0x740 OBJC_IMAGE_HAS_CATEGORY_CLASS_PROPERTIESSwift 5 or later");
}

}  // namespace
}  // namespace tessel
