/*
 * Checks how macro information is read and printed, both units with a header and the headerless
 * .debug_macinfo kind. Most tests write a section byte by byte, read it with read_macros and
 * compare the text of append_macro_units. Entries that name a string by index need a step in
 * between: resolve_string_indexes looks the strings up through a string offsets section and the
 * base given for the unit. The last test plans a whole clang object instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/sink.hpp"
#include "dwarf/read/macros.hpp"
#include "dwarf/text/unit_text.hpp"
#include "planner/planner.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using ByteList = std::vector<uint8_t>;

// Each value is cut to its low byte, so a wider field has to be spelled out by the caller, low
// byte first: {0x10, 0, 0, 0} for 0x10.
void append(ByteList& bytes, std::initializer_list<int> values) {
  for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
}
// The closing 0 is part of what is added, so "ONE 1" takes six bytes, and the entry offsets in the
// expected texts count it.
void append(ByteList& bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
}

std::string macros_text(const ByteList& section, const std::string& strings, bool macinfo) {
  const ByteList string_bytes(strings.begin(), strings.end());
  StringSink sink;
  // The same macinfo flag goes to both calls, as it selects the layout to read and also the names
  // to print, DW_MACRO_ or DW_MACINFO_.
  append_macro_units(sink, read_macros(ByteReader(section, false), StringTable(string_bytes), macinfo), macinfo);
  return sink.out();
}

// A DWARF 5 unit with a line table offset: a file entered and left around every kind of
// definition, then an import of the unit itself and the end.
ByteList macro_unit(int version, int flags) {
  ByteList bytes;
  append(bytes, {version, 0, flags});
  // The offset's four bytes may be present only when the flag announces them. They make the header
  // 7 bytes instead of 3, so the strx entry is at 0x1e with flags 2 and at 0x1a with flags 0.
  if (flags & 2) append(bytes, {0x10, 0, 0, 0});
  append(bytes, {3, 0, 1});                        // start_file line 0 file 1
  append(bytes, {1, 2});                           // define line 2
  append(bytes, "ONE 1");
  append(bytes, {5, 3, 4, 0, 0, 0});               // define_strp line 3 at 4
  append(bytes, {6, 4, 0x40, 0, 0, 0});            // undef_strp line 4 at 0x40: nothing there
  append(bytes, {0xb, 5, 2});                      // define_strx line 5 index 2
  append(bytes, {2, 6});                           // undef line 6
  append(bytes, "ONE");
  append(bytes, {4});                              // end_file
  append(bytes, {7, 0, 0, 0, 0});                  // import 0
  append(bytes, {0});
  return bytes;
}

TEST(DwarfMacros, EveryEntryOfAUnitWithItsFilesNested) {
  // The length 10 is passed because the literal alone would end at its first 0; "TWO 2" then lies
  // at offset 4. The index entry has no string here, as nothing resolves indexes before printing.
  EXPECT_EQ(macros_text(macro_unit(5, 2), std::string("xxx\0TWO 2\0", 10), false),
            "Unit at 0x0: version 5, DWARF32, line table at 0x10\n"
            "  0x00000007: DW_MACRO_start_file line 0 file 1\n"
            "    0x0000000a: DW_MACRO_define line 2 \"ONE 1\"\n"
            "    0x00000012: DW_MACRO_define_strp line 3 \"TWO 2\" (strp 0x4)\n"
            "    0x00000018: DW_MACRO_undef_strp line 4 (strp 0x40) <no string at this offset>\n"
            "    0x0000001e: DW_MACRO_define_strx line 5 (strx 0x2) <no string at this index>\n"
            "    0x00000021: DW_MACRO_undef line 6 ONE\n"
            "  0x00000027: DW_MACRO_end_file\n"
            "  0x00000028: DW_MACRO_import (import 0x0)\n");
}

TEST(DwarfMacros, DamagedUnitsKeepTheirEntriesBeforeTheFault) {
  ByteList cut = macro_unit(5, 0);
  // The define entry is at 6 and its text starts at 8, so 12 bytes keep "ONE " without a closing
  // 0.
  cut.resize(12);  // inside "ONE 1"
  ByteList unknown = macro_unit(5, 0);
  unknown[3] = 0x33;  // the first opcode
  const struct {
    const char* what;
    ByteList section;
    std::string last_line;
    size_t lines;
  } cases[] = {
      {"version 3", macro_unit(3, 0), "error: the unit at 0x0 has version 3, not 4 or 5", 1},
      {"an opcode operands table", macro_unit(5, 4),
       "error: the unit at 0x0 has an opcode operands table, which is not read", 1},
      {"a string cut short", cut, "error: the entry at 0x6 (opcode 0x1) cannot be read", 3},
      {"an unknown opcode", unknown, "error: the entry at 0x3 (opcode 0x33) cannot be read", 2},
      {"a header cut short", ByteList{5, 0}, "error: the unit at 0x0 has no readable header", 1},
      {"no end", ByteList{5, 0, 0, 4}, "error: the unit at 0x0 runs past the end of the section", 3},
  };
  for (const auto& c : cases) {
    const std::string text = macros_text(c.section, "", false);
    EXPECT_TRUE(text.ends_with(c.last_line + "\n")) << c.what << ":\n" << text;
    // The last line alone would not show that earlier entries were lost. For the cut string, three
    // lines are the unit, the start_file entry and the error.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(c.lines)) << c.what << ":\n" << text;
  }
}

TEST(DwarfMacros, MacinfoUnitsFollowEachOtherWithoutHeaders) {
  ByteList bytes;
  append(bytes, {1, 0});
  append(bytes, "A 1");
  append(bytes, {0xff, 7});
  append(bytes, "vendor");
  // This 0 sits at 0xf, after 6 bytes of define and 9 of vendor entry, so the next unit starts at
  // 0x10.
  append(bytes, {0});
  append(bytes, {3, 1, 2, 4, 0});
  EXPECT_EQ(macros_text(bytes, "", true),
            "Unit at 0x0\n"
            "  0x00000000: DW_MACINFO_define line 0 \"A 1\"\n"
            "  0x00000006: DW_MACINFO_vendor_ext vendor (constant 0x7)\n"
            "Unit at 0x10\n"
            "  0x00000010: DW_MACINFO_start_file line 1 file 2\n"
            "  0x00000013: DW_MACINFO_end_file\n");
}

// .debug_str_offsets of one DWARF32 or DWARF64 contribution whose offsets are `offsets`.
ByteList string_offsets(const std::vector<uint64_t>& offsets, bool dwarf64, bool big_endian) {
  const int width = dwarf64 ? 8 : 4;
  ByteList bytes;
  auto field = [&](uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes.push_back(static_cast<uint8_t>(value >> (big_endian ? (size - 1 - i) * 8 : i * 8)));
    }
  };
  if (dwarf64) field(0xffffffff, 4);
  // The length leaves itself out but counts the version, the padding and the offsets: 16 for three
  // 4-byte offsets. The offsets start at 8 in DWARF32 and at 16 in DWARF64, which are the bases
  // the tests pass.
  field(offsets.size() * width + 4, width);
  field(5, 2);
  field(0, 2);
  for (uint64_t offset : offsets) field(offset, width);
  return bytes;
}

// The line of the unit's DW_MACRO_define_strx of index 2, its strings found through
// `bases` and `offsets`.
std::string strx_line(const ByteList& section, const std::map<uint64_t, MacroStringOffsets>& bases,
                      const ByteList& offsets, bool big_endian) {
  const std::string strings("xxx\0TWO 2\0", 10);
  const ByteList string_bytes(strings.begin(), strings.end());
  DwarfRead<std::vector<DwarfMacroUnit>> units =
      read_macros(ByteReader(section, false), StringTable(string_bytes), false);
  EXPECT_TRUE(has_string_indexes(units.value));
  // Has to run before the printing, which shows the strings it fills in. The byte order applies to
  // the offsets section alone; the macro section is read as little-endian.
  resolve_string_indexes(units.value, bases, ByteReader(offsets, big_endian), StringTable(string_bytes));
  StringSink sink;
  append_macro_units(sink, units, false);
  for (const std::string& line : testing::lines_of(sink.out())) {
    if (line.find("strx") != std::string::npos) return line;
  }
  return "";
}

TEST(DwarfMacros, StringIndexesAreResolvedThroughTheirUnitsStringOffsets) {
  const std::string found = "    0x0000001a: DW_MACRO_define_strx line 5 \"TWO 2\" (strx 0x2)";
  const std::string lost = "    0x0000001a: DW_MACRO_define_strx line 5 (strx 0x2) <no string at this index>";
  // With base 8, index 2 is read at 8 + 2 * 4 = 16 and gives 4, "TWO 2". Base 12 leads to 20, the
  // end of the section. The base near 64 bits wraps to 3, inside the section, so comparing the sum
  // with the size would not be enough to reject it.
  const ByteList offsets = string_offsets({0, 0, 4}, false, false);
  const struct {
    const char* what;
    std::map<uint64_t, MacroStringOffsets> bases;
    ByteList offsets;
    bool big_endian;
    std::string line;
  } cases[] = {
      {"DWARF32", {{0, {8, false}}}, offsets, false, found},
      {"DWARF64", {{0, {16, true}}}, string_offsets({9, 9, 4}, true, false), false, found},
      {"big endian", {{0, {8, false}}}, string_offsets({0, 0, 4}, false, true), true, found},
      {"a base that moves the index past the offsets", {{0, {12, false}}}, offsets, false, lost},
      {"an offset past .debug_str", {{0, {8, false}}}, string_offsets({0, 0, 40}, false, false), false, lost},
      {"no unit names the table", {{0x40, {8, false}}}, offsets, false, lost},
      {"a base near the end of 64 bits", {{0, {UINT64_MAX - 4, false}}}, offsets, false, lost},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strx_line(macro_unit(5, 0), c.bases, c.offsets, c.big_endian), c.line) << c.what;
  }
}

// A table imported by another and named by no unit takes the string offsets of the
// first table that imports it, as its definitions are those of that unit.
TEST(DwarfMacros, AnImportedTableTakesTheStringOffsetsOfItsImporter) {
  ByteList section;
  append(section, {5, 0, 0});
  append(section, {7, 9, 0, 0, 0});  // import the table after this one
  append(section, {0});
  // The importer takes 3 + 5 + 1 = 9 bytes, which moves the strx entry from 0x1a to 0x23. The
  // import of 0 inside this unit now leads back to the importer, so the two tables import each
  // other and resolving must still end.
  const ByteList imported = macro_unit(5, 0);
  section.insert(section.end(), imported.begin(), imported.end());
  const ByteList offsets = string_offsets({0, 0, 4}, false, false);
  EXPECT_EQ(strx_line(section, {{0, {8, false}}}, offsets, false),
            "    0x00000023: DW_MACRO_define_strx line 5 \"TWO 2\" (strx 0x2)");
  EXPECT_EQ(strx_line(section, {{0x40, {8, false}}}, offsets, false),
            "    0x00000023: DW_MACRO_define_strx line 5 (strx 0x2) <no string at this index>");
}

// clang's macros of DWARF 5 name their strings by index; the object's units say where
// the indexes start, with its relocations applied.
TEST(DwarfMacros, ClangsStringIndexesShowTheirDefinitions) {
  const std::vector<uint8_t> bytes = testing::read_fixture("elf/debug_macro_clang.o");
  const Node root = plan_bytes(bytes, "debug_macro_clang.o");
  const std::string text =
      testing::contents_of(testing::child_at(root, {"02 Section Headers", "06 .debug_macro", "macros"}));
  for (const char* line : {"DW_MACRO_define_strx line 2 \"ANSWER 42\" (strx 0x5)\n",
                           "DW_MACRO_undef_strx line 4 TWICE (strx 0x7)\n",
                           "DW_MACRO_define_strx line 5 \"TWICE(x) ((x) + (x))\" (strx 0x8)\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  // These words begin both messages for a string that was not found, by index and by offset.
  EXPECT_EQ(text.find("no string"), std::string::npos) << text;
}

}  // namespace
}  // namespace tessel
