// The Go function table: the crafted fixtures of every layout (Go 1.2, 1.16 and 1.18
// checked against Go's debug/gosym), hostile tables, and the listings of a stripped
// program split and named by it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf/read/view.hpp"
#include "elf_test_support.hpp"
#include "go/read/pclntab.hpp"
#include "go/text/functions_text.hpp"
#include "planner/planner.hpp"
#include "summary_test_support.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::contents_of;
using testing::read_fixture;

// The rows expected of every 64-bit fixture: start address, end address, name and source position.
// Here each end is the next function's start. A name with spaces is put in quotes so that the row
// still splits into columns, and a function without a file shows "-" in place of file and line.
const std::string ROWS_64 =
    "0x0000000000401000 0x0000000000401040 main.main /src/main.go:10\n"
    "0x0000000000401040 0x0000000000401060 main.helper /src/util.go:3\n"
    "0x0000000000401060 0x00000000004010a0 \"type..eq.struct { a int }\" -";

// Each entry is a fixture, the path of a node in its planned tree and the full text expected
// there. The damaged tables show two depths of failure. A bad record keeps the rows before it and
// ends the text with an error line, while an index that does not fit leaves no rows at all, only
// an error node under go_functions. The two header texts differ because the Go 1.2 layout has no
// text start and no names, units or values offsets to print.
const std::vector<testing::PlannedText> FIXTURE_TEXTS = {
    {"go/pclntab_go12", {"summary", "go_functions", "functions"}, ROWS_64},
    {"go/pclntab_go118", {"summary", "go_functions", "functions"}, ROWS_64},
    {"go/pclntab_go120", {"summary", "go_functions", "functions"}, ROWS_64},
    {"go/pclntab_external", {"summary", "go_functions", "functions"}, ROWS_64},
    {"go/pclntab_go116_be32", {"summary", "go_functions", "functions"},
     "0x00401000 0x00401040 main.main /src/main.go:10\n"
     "0x00401040 0x00401060 main.helper /src/util.go:3\n"
     "0x00401060 0x004010a0 \"type..eq.struct { a int }\" -"},
    {"go/pclntab_record", {"summary", "go_functions", "functions"},
     "0x0000000000401000 0x0000000000401040 main.main /src/main.go:10\n"
     "error: the record of function 1 starts at 0x50, not at 0x40"},
    {"go/pclntab_count", {"summary", "go_functions", "Error happened, read me.txt"},
     "Cannot read the Go function table: the index of 3000 functions runs past the end of the table"},
    {"go/pclntab_go120", {"summary", "go_functions", "header"},
     "Layout:             Go 1.20\n"
     "Magic:              0xfffffff1\n"
     "Byte order:         little endian\n"
     "Quantum:            4\n"
     "Pointer size:       8\n"
     "Functions:          3\n"
     "Files:              2\n"
     "Text start:         0x401000\n"
     "Names offset:       0x48\n"
     "Units offset:       0x78\n"
     "Files offset:       0x80\n"
     "Values offset:      0x9a\n"
     "Index offset:       0xa7\n"},
    {"go/pclntab_go12", {"summary", "go_functions", "header"},
     "Layout:             Go 1.2\n"
     "Magic:              0xfffffffb\n"
     "Byte order:         little endian\n"
     "Quantum:            1\n"
     "Pointer size:       8\n"
     "Functions:          3\n"
     "Files:              3\n"
     "Files offset:       0x96\n"
     "Index offset:       0x10\n"},
};

TEST(GoFunctionsFixtures, EveryLayoutGivesTheSameFunctions) {
  testing::expect_planned_texts(FIXTURE_TEXTS);
}

TEST(GoFunctionsFixtures, StrippedListingsAreSplitAndNamedByTheTable) {
  for (const char* fixture : {"pclntab_go118", "pclntab_go12"}) {
    SCOPED_TRACE(fixture);
    const std::vector<uint8_t> bytes = read_fixture(std::string("go/") + fixture);
    // The names must appear in both forms. A Go table therefore labels plain listings too, unlike
    // the .dynsym names, which tests/listing_targets_test.cpp expects to be absent there.
    for (bool plain : {false, true}) {
      const Node root = plan_bytes(bytes, fixture, PlanOptions{.plain_listings = plain});
      const std::string listing = contents_of(child_at(root, {"02 Section Headers", "1 .text", "disasm.s"}));
      for (const char* line : {"0000000000401000 <main.main>:", "0000000000401040 <main.helper>:",
                               "0000000000401060 <type..eq.struct { a int }>:"}) {
        // On a mismatch only the first 300 characters of the listing are printed, to keep the
        // failure readable.
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing.substr(0, 300);
      }
    }
  }
}

// The bytes of the fixture's function table, to be damaged.
std::vector<uint8_t> table_bytes(const std::string& fixture) {
  const std::vector<uint8_t> file = read_fixture("go/" + fixture);
  auto elf = testing::parse_elf_file(file);
  for (const ElfSectionHeader& section : elf->sections) {
    auto name = elf_string(elf->section_names, section.name);
    if (name && as_text(*name) == ".gopclntab") {
      // The section's file offset and size select the bytes. They are copied out, so a test can
      // change or resize the table without touching the fixture.
      return {file.begin() + section.offset, file.begin() + section.offset + section.size};
    }
  }
  // An ASSERT macro cannot be used in a function that returns a value, so the failure is recorded
  // here and an empty table is returned.
  ADD_FAILURE() << "no .gopclntab in " << fixture;
  return {};
}

TEST(GoFunctionsDecode, HeadersThatCannotBeReadAreErrors) {
  const std::vector<uint8_t> table = table_bytes("pclntab_go118");
  // One damaged table: the byte at `offset` is overwritten with `byte`, then the table is cut to
  // its first `keep` bytes. `error` is the whole message, compared exactly.
  struct Case {
    std::string name;
    size_t offset;
    uint8_t byte;
    size_t keep;
    std::string error;
  };
  // In the two cut cases 0xf0 is the byte already at offset 0, so only the cut matters. In the
  // last case 0x41 is the second byte of the index offset, the eighth 8-byte word after the first
  // 8 bytes (8 + 7 * 8 = 0x40). With 0xff there the little-endian offset is at least 0xff00, past
  // the table's end.
  const std::vector<Case> cases = {
      {"cut inside the magic", 0, 0xf0, 3, "the table is shorter than its header"},
      {"cut inside the offsets", 0, 0xf0, 40, "the table is shorter than its header"},
      {"unknown magic", 0, 0xf7, table.size(), "unknown magic 0xfffffff7"},
      {"padding not zero", 4, 0x01, table.size(), "unknown magic 0xfffffff0"},
      {"pointer size", 7, 0x05, table.size(), "pointer size 5 is neither 4 nor 8"},
      {"index outside", 0x41, 0xff, table.size(), "the index of 3 functions runs past the end of the table"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case starts from a fresh copy, so one case's damage does not reach the next.
    std::vector<uint8_t> damaged = table;
    damaged[test.offset] = test.byte;
    damaged.resize(test.keep);
    Result<GoFunctionTable> parsed = GoFunctionTable::parse(damaged, 0);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, test.error);
  }
}

TEST(GoFunctionsDecode, BrokenValuesLeaveTheFunctionWithoutFileOrLine) {
  std::vector<uint8_t> table = table_bytes("pclntab_go118");
  Result<GoFunctionTable> parsed = GoFunctionTable::parse(table, 0);
  ASSERT_TRUE(parsed.ok());
  // An offset from the start of the table, which is why it can index the copied bytes directly
  // below.
  const uint64_t values = parsed->header().pc_values;
  // The first function's pc-file and pc-line tables start at values + 1 and + 4: file
  // 62, past the two of its unit, and line -3.
  std::vector<uint8_t> damaged = table;
  // Values are zigzag varints added to a start of -1. 0x7e is even and means +63, giving file 62;
  // 0x03 is odd and means -2, giving line -3.
  damaged[values + 1] = 0x7e;
  damaged[values + 4] = 0x03;
  parsed = GoFunctionTable::parse(damaged, 0);
  // Damaged values do not fail the parse or the lookup of the function; they only leave its
  // optional fields empty.
  ASSERT_TRUE(parsed.ok());
  Result<GoFunction> function = parsed->function(0);
  ASSERT_TRUE(function.ok());
  EXPECT_EQ(as_text(function->name), "main.main");
  EXPECT_FALSE(function->file);
  EXPECT_FALSE(function->line);
  // The others are untouched.
  EXPECT_EQ(as_text(*parsed->function(1)->file), "/src/util.go");
  // The largest step a varint holds would take the line below what 64 bits hold: the
  // first function's pc-line table (the seventh word of its record) moved to such a
  // varint after the table's end.
  damaged = table;
  // `functions` is the offset of the index, not a count. An index entry is two 4-byte words, the
  // function's offset and its record's offset.
  const uint64_t index = parsed->header().functions;
  // The record offset counts from the index. Its two low bytes are enough for a table this small.
  const uint64_t record = index + damaged[index + 4] + (uint64_t{damaged[index + 5]} << 8);
  // Taken before the varint is appended, so that it names the first new byte. Like the other value
  // offsets it counts from `values`.
  const uint64_t moved = damaged.size() - values;
  for (int i = 0; i < 4; ++i) damaged[record + 24 + i] = static_cast<uint8_t>(moved >> (8 * i));
  // Nine 0xff bytes carry 63 one bits and the final 0x01 sets the last, giving 2^64 - 1. Zigzag
  // turns that into -2^63, and added to the start of -1 it falls one below the smallest 64-bit
  // integer.
  damaged.insert(damaged.end(), 9, 0xff);
  damaged.push_back(0x01);
  parsed = GoFunctionTable::parse(damaged, 0);
  ASSERT_TRUE(parsed.ok());
  EXPECT_FALSE(parsed->function(0)->line);
}

TEST(GoFunctionsDecode, TextStartComesFromTheTextSectionWhenTheHeaderLeavesItZero) {
  std::vector<uint8_t> table = table_bytes("pclntab_go118");
  // Go 1.18 header: the text start is the third word after the first 8 bytes.
  for (size_t i = 24; i < 32; ++i) table[i] = 0;
  // The second argument is the address of the text section, used here because the header's own
  // text start is zero.
  Result<GoFunctionTable> parsed = GoFunctionTable::parse(table, 0x700000);
  ASSERT_TRUE(parsed.ok());
  // Entries are offsets from the text start: 0x60 and 0xa0 give 0x401060 and 0x4010a0 in the
  // undamaged fixture, and 0x700060 and 0x7000a0 here.
  EXPECT_EQ(parsed->function(2)->entry, 0x700060u);
  EXPECT_EQ(parsed->function(2)->end, 0x7000a0u);
}

}  // namespace
}  // namespace tessel
