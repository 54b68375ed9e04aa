// The unit index of DWARF package files: crafted tables of both versions and byte orders,
// damaged counts, the file in a tree, and a package against llvm-dwarfdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/sink.hpp"
#include "dwarf/read/unit_index.hpp"
#include "dwarf/text/unit_text.hpp"
#include "dwarf/tree/debug_files.hpp"
#include "elf/tree/debug_input.hpp"
#include "elf_test_support.hpp"
#include "planner/planner.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using ByteList = std::vector<uint8_t>;

constexpr const char* LLVM_BIN = "/usr/lib/llvm-16/bin/";

class IndexBytes {
 public:
  explicit IndexBytes(bool big_endian) : big_endian_(big_endian) {}
  IndexBytes& field(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      const int shift = big_endian_ ? (width - 1 - i) * 8 : i * 8;
      bytes_.push_back(static_cast<uint8_t>(value >> shift));
    }
    return *this;
  }
  const ByteList& bytes() const { return bytes_; }

 private:
  bool big_endian_;
  ByteList bytes_;
};

struct CraftedUnit {
  uint64_t signature;
  uint32_t slot;
  // (offset, size) per column.
  std::vector<std::pair<uint32_t, uint32_t>> cells;
};

// An index whose unit i sits in row i + 1 of the tables; the other slots are empty.
ByteList index_bytes(int version, bool big_endian, uint32_t slots, const std::vector<uint32_t>& sections,
                     const std::vector<CraftedUnit>& units) {
  IndexBytes out(big_endian);
  if (version == 2) {
    out.field(2, 4);
  } else {
    out.field(static_cast<uint64_t>(version), 2).field(0, 2);
  }
  out.field(sections.size(), 4).field(units.size(), 4).field(slots, 4);
  std::vector<uint64_t> signatures(slots, 0);
  std::vector<uint32_t> rows(slots, 0);
  for (size_t i = 0; i < units.size(); ++i) {
    signatures[units[i].slot] = units[i].signature;
    rows[units[i].slot] = static_cast<uint32_t>(i + 1);
  }
  for (uint64_t signature : signatures) out.field(signature, 8);
  for (uint32_t row : rows) out.field(row, 4);
  for (uint32_t section : sections) out.field(section, 4);
  for (const CraftedUnit& unit : units) {
    for (auto [offset, size] : unit.cells) out.field(offset, 4);
  }
  for (const CraftedUnit& unit : units) {
    for (auto [offset, size] : unit.cells) out.field(size, 4);
  }
  return out.bytes();
}

std::string index_text(const ByteList& bytes, bool big_endian) {
  StringSink sink;
  append_unit_index(sink, read_unit_index(ByteReader(bytes, big_endian)));
  return sink.out();
}

const std::vector<CraftedUnit> TWO_UNITS = {
    {0x8780be96ae597346, 3, {{0x2e, 0x5d}, {0x30, 0x6a}, {0x1c, 0x2c}}},
    {0x6aef2aa738aee893, 1, {{0, 0x2e}, {0, 0x30}, {0, 0x1c}}},
};

TEST(DwarfUnitIndex, BothVersionsInBothByteOrdersGiveTheUsedSlotsInOrder) {
  const std::string v5 =
      "Index version 5, columns 3, units 2, slots 4\n"
      " Slot   Row Signature          DW_SECT_INFO             DW_SECT_ABBREV           DW_SECT_STR_OFFSETS\n"
      "    1     2 0x6aef2aa738aee893 [0x00000000, 0x0000002e) [0x00000000, 0x00000030) [0x00000000, 0x0000001c)\n"
      "    3     1 0x8780be96ae597346 [0x0000002e, 0x0000008b) [0x00000030, 0x0000009a) [0x0000001c, 0x00000048)\n";
  const std::string v2 =
      "Index version 2, columns 3, units 2, slots 4\n"
      " Slot   Row Signature          DW_SECT_INFO             DW_SECT_ABBREV           DW_SECT_STR_OFFSETS\n"
      "    1     2 0x6aef2aa738aee893 [0x00000000, 0x0000002e) [0x00000000, 0x00000030) [0x00000000, 0x0000001c)\n"
      "    3     1 0x8780be96ae597346 [0x0000002e, 0x0000008b) [0x00000030, 0x0000009a) [0x0000001c, 0x00000048)\n";
  for (bool big_endian : {false, true}) {
    EXPECT_EQ(index_text(index_bytes(5, big_endian, 4, {1, 3, 6}, TWO_UNITS), big_endian), v5) << big_endian;
    EXPECT_EQ(index_text(index_bytes(2, big_endian, 4, {1, 3, 6}, TWO_UNITS), big_endian), v2) << big_endian;
  }
}

// The two versions number the sections from 5 on differently; numbers neither knows are
// shown as numbers.
TEST(DwarfUnitIndex, ColumnsAreNamedAsTheVersionNumbersThem) {
  const std::vector<uint32_t> sections = {2, 5, 7, 8, 9};
  const CraftedUnit unit{1, 0, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0xffffffff, 1}}};
  const struct {
    int version;
    std::string columns;
  } cases[] = {
      {5, " Slot   Row Signature          DW_SECT_2                DW_SECT_LOCLISTS         DW_SECT_MACRO            "
          "DW_SECT_RNGLISTS         DW_SECT_9\n"},
      {2, " Slot   Row Signature          DW_SECT_TYPES            DW_SECT_LOC              DW_SECT_MACINFO          "
          "DW_SECT_MACRO            DW_SECT_9\n"},
  };
  for (const auto& c : cases) {
    const std::string text = index_text(index_bytes(c.version, false, 1, sections, {unit}), false);
    const std::vector<std::string> lines = testing::lines_of(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[1] + "\n", c.columns);
    // An end past 32 bits is shown whole.
    EXPECT_TRUE(lines[2].ends_with("[0x00000000, 0x00000004) [0xffffffff, 0x100000000)")) << lines[2];
  }
}

TEST(DwarfUnitIndex, DamagedCountsStopWithAnErrorRowAfterTheRowsRead) {
  ByteList past_units = index_bytes(5, false, 4, {1, 3, 6}, TWO_UNITS);
  past_units[16 + 4 * 8 + 3 * 4] = 3;  // slot 3 names row 3 of 2
  ByteList huge_slots = index_bytes(5, false, 4, {1, 3, 6}, TWO_UNITS);
  huge_slots[12] = huge_slots[13] = huge_slots[14] = huge_slots[15] = 0xff;
  // Units times columns past 64 bits when multiplied by the bytes of a row.
  ByteList huge_rows = index_bytes(5, false, 0, {}, {});
  huge_rows[6] = huge_rows[10] = 0x80;  // 0x800000 columns and units
  ByteList version3 = index_bytes(5, false, 4, {1}, {});
  version3[0] = 3;
  const struct {
    const char* what;
    ByteList bytes;
    std::string last_line;
    size_t lines;
  } cases[] = {
      {"a row past the units", past_units, "error: slot 3 names row 3 of 2 units", 4},
      {"more slots than bytes", huge_slots,
       "error: the tables of 4294967295 slots, 3 columns and 2 units run past the end of the section", 2},
      {"more rows than bytes", huge_rows,
       "error: the tables of 0 slots, 8388608 columns and 8388608 units run past the end of the section", 2},
      {"a table cut short", ByteList(past_units.begin(), past_units.end() - 1),
       "error: the tables of 4 slots, 3 columns and 2 units run past the end of the section", 2},
      {"a header cut short", ByteList(past_units.begin(), past_units.begin() + 15),
       "error: the index header runs past the end of the section", 1},
      {"version 3", version3, "error: the index has version 3, not 2 or 5", 1},
  };
  for (const auto& c : cases) {
    const std::string text = index_text(c.bytes, false);
    EXPECT_TRUE(text.ends_with(c.last_line + "\n")) << c.what << ":\n" << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(c.lines)) << c.what << ":\n" << text;
  }
}

// Each index section holds a file `unit_index`; the units' own section is named as a
// package's and as a program's, so the index shows whichever names the sections decode.
TEST(DwarfUnitIndex, EachIndexSectionHoldsItsText) {
  const ByteList cu_index = index_bytes(5, false, 4, {1, 3, 6}, TWO_UNITS);
  const ByteList tu_index = index_bytes(5, false, 2, {1, 3}, {{0xabc, 1, {{0, 0x34}, {0, 0x7e}}}});
  const ByteList no_units;
  const std::shared_ptr<const DwarfFiles> files = DwarfFiles::make(DwarfInput{
      {{".debug_info", no_units}, {".debug_info.dwo", no_units}, {".debug_cu_index", cu_index},
       {".debug_tu_index", tu_index}},
      {},
      8,
      false});
  ASSERT_TRUE(files);
  for (const ByteList* bytes : {&cu_index, &tu_index}) {
    std::vector<Node> children;
    files->add(bytes == &cu_index ? ".debug_cu_index" : ".debug_tu_index", *bytes, children);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(testing::child_names(dir_node("section", std::move(children))), std::vector<std::string>{"unit_index"});
  }
  std::vector<Node> children;
  files->add(".debug_tu_index", tu_index, children);
  EXPECT_EQ(testing::contents_of(children[0]), index_text(tu_index, false));
}

// (slot + 1, signature, offsets and ends of the columns) of each row llvm-dwarfdump lists.
std::vector<std::vector<uint64_t>> llvm_index_rows(const std::string& fixture, const std::string& option) {
  std::vector<std::vector<uint64_t>> rows;
  for (std::string line : testing::lines_of(
           testing::command_output(std::string(LLVM_BIN) + "llvm-dwarfdump " + option + " '" + fixture + "'"))) {
    if (line.size() < 6 || line[4] < '0' || line[4] > '9' || line.find("0x") == std::string::npos) continue;
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '[' || c == ',' || c == ')'; }, ' ');
    std::istringstream words(line);
    std::vector<uint64_t> row;
    for (std::string word; words >> word;) row.push_back(std::stoull(word, nullptr, 0));
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::vector<uint64_t>> our_index_rows(const DwarfInput& input, const std::string& name) {
  std::vector<std::vector<uint64_t>> rows;
  for (const DwarfSection& section : input.sections) {
    if (section.name != name) continue;
    for (const DwarfUnitIndexRow& row : read_unit_index(ByteReader(section.bytes, input.big_endian)).value.rows) {
      std::vector<uint64_t> words = {row.slot + uint64_t{1}, row.signature};
      for (const DwarfUnitContribution& cell : row.contributions) {
        words.push_back(cell.offset);
        words.push_back(uint64_t{cell.offset} + cell.size);
      }
      rows.push_back(words);
    }
  }
  return rows;
}

TEST(DwarfUnitIndex, APackageReadsAsLlvmDwarfdumpReadsIt) {
  const std::string fixture = testing::fixture_path("elf/split_clang_dwarf5.dwp");
  const std::vector<uint8_t> bytes = testing::read_fixture("elf/split_clang_dwarf5.dwp");
  Result<ElfView> elf = testing::parse_elf_file(bytes);
  ASSERT_TRUE(elf.ok()) << testing::message_of(elf);
  const DwarfInput input = elf_debug_input(*elf);
  for (const char* section : {"cu", "tu"}) {
    const std::vector<std::vector<uint64_t>> ours = our_index_rows(input, ".debug_" + std::string(section) + "_index");
    EXPECT_FALSE(ours.empty()) << section;
    EXPECT_EQ(ours, llvm_index_rows(fixture, "--debug-" + std::string(section) + "-index")) << section;
  }
}

// A package whose index names a row past its units: LLVM's reader of package indexes
// writes past its rows there, so the package is planned and produced whole all the same.
// Indexes LLVM cannot read (a slot naming a row past the units, a row no slot names) are
// shown in their own text, and the package's units are read without them.
TEST(DwarfUnitIndex, APackageWithADamagedIndexIsProducedWhole) {
  struct Case {
    const char* section;
    // Which slot's row number is changed, counted from the last, and to what.
    uint32_t slot_from_last;
    uint8_t row;
    std::string unit_index_ends;
  };
  const std::vector<Case> cases = {
      {".debug_cu_index", 0, 0x7f, "error: slot 3 names row 127 of 2 units\n"},
      // The unit's row is named by no slot: the header and no rows.
      {".debug_tu_index", 0, 0, "units 1, slots 2\n Slot   Row Signature" + std::string(10, ' ') +
                                    "DW_SECT_INFO" + std::string(13, ' ') + "DW_SECT_ABBREV" + std::string(11, ' ') +
                                    "DW_SECT_LINE" + std::string(13, ' ') + "DW_SECT_STR_OFFSETS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    std::vector<uint8_t> bytes = testing::read_fixture("elf/split_clang_dwarf5.dwp");
    Result<ElfView> elf = testing::parse_elf_file(bytes);
    ASSERT_TRUE(elf.ok()) << testing::message_of(elf);
    std::optional<ElfSectionHeader> index = elf_section_named(*elf, c.section);
    ASSERT_TRUE(index && index->size > 16);
    const uint32_t slots = ByteReader(bytes, false).u32(index->offset + 12).value_or(0);
    // The row number of the slot, past the signatures.
    const uint64_t row = index->offset + 16 + 8 * uint64_t{slots} + 4 * (uint64_t{slots} - 1 - c.slot_from_last);
    ASSERT_TRUE(slots > c.slot_from_last && row + 4 <= index->offset + index->size);
    bytes[row] = c.row;
    const Node root = plan_bytes(bytes, "split_clang_dwarf5.dwp");
    EXPECT_GT(testing::produce_everything(root), 0u);
    const std::string section_dir = (c.section == std::string(".debug_cu_index") ? "8 " : "7 ") + std::string(c.section);
    const std::string text = testing::contents_of(testing::child_at(root, {"02 Section Headers", section_dir, "unit_index"}));
    EXPECT_TRUE(text.ends_with(c.unit_index_ends)) << text;
    // Its two compile units and its type unit.
    EXPECT_EQ(testing::planned_children(testing::child_at(root, {"02 Section Headers", "5 .debug_info.dwo", "units"})).size(),
              3u);
  }
}

}  // namespace
}  // namespace tessel
