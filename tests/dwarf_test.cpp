/*
 * Tests what is shown of DWARF debug data: the files of each unit, the tables of single sections
 * and the source lines in listings. Some tests plan real fixture files and compare the texts with
 * what LLVM's tools and addr2line print. Others write small sections with Assembler, gather them
 * in Sections, often damage one part, and plan them through DwarfFiles; there an error has to show
 * where reading stopped while earlier entries stay. The closing tests take damaged objects and ask
 * mainly that files are still produced.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <tuple>
#include <string>
#include <variant>
#include <vector>

#include "base/overloaded.hpp"
#include "dwarf/read/records.hpp"
#include "dwarf/read/string_offsets.hpp"
#include "dwarf/text/unit_text.hpp"
#include "dwarf/tree/debug_files.hpp"
#include "elf/read/view.hpp"
#include "elf_test_support.hpp"
#include "planner/planner.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::contents_of;
using testing::planned_children;
using testing::produce_everything;
using testing::read_fixture;

// The first entry below `node` whose name ends in `suffix`, searched depth first through
// directories planned up front; nothing when there is none.
const Node* find_below(const Node& node, std::string_view suffix) {
  const auto* directory = std::get_if<Directory>(&node.kind);
  // A node of another kind ends the descent here, so what a directory plans later, on demand, is
  // not searched.
  if (!directory) return nullptr;
  for (const Node& child : directory->children) {
    // The test is on the end of the name because section directories carry a number in front, as
    // in "07 .debug_info". A child that matches is returned before anything inside it is looked
    // at.
    if (child.name.ends_with(suffix)) return &child;
    if (const Node* found = find_below(child, suffix)) return found;
  }
  return nullptr;
}

// Keeps a fixture's bytes together with the tree planned from them, so that both live equally long
// in a test.
struct Mounted {
  std::vector<uint8_t> bytes;
  Node root;
};

Mounted mount(const std::string& fixture, const PlanOptions& options = {}) {
  Mounted mounted{read_fixture(fixture), {}};
  // Planned from the bytes in their place inside the result. Moving a vector hands over its
  // buffer, so returning the struct does not change the address of the bytes.
  mounted.root = plan_bytes(mounted.bytes, fixture, options);
  return mounted;
}

// The files of each unit directory of the file's .debug_info, by unit name.
std::vector<Node> unit_directories(const Node& root) {
  const Node* info = find_below(root, "debug_info");
  if (!info) {
    // ADD_FAILURE records the failure and lets the function go on. The empty list then stops the
    // caller, by its check of the size or by at(0), which throws.
    ADD_FAILURE() << "no debug_info section directory under " << root.name;
    return {};
  }
  for (const Node& child : std::get<Directory>(info->kind).children) {
    // The units are planned on demand, so they are fetched with planned_children rather than read
    // from the directory's children.
    if (child.name == "units") return planned_children(child);
  }
  ADD_FAILURE() << "no units directory";
  return {};
}

std::string unit_file(const Node& unit, const std::string& name) {
  for (const Node& file : planned_children(unit)) {
    // Returns the whole text of the file. A missing file is reported as a failure here, so a
    // caller that searches the text for the absence of something cannot pass by accident.
    if (file.name == name) return contents_of(file);
  }
  ADD_FAILURE() << "no " << name << " in " << unit.name;
  return "";
}

// The functions each build of debug_sample.c has, as llvm-dwarfdump --debug-info shows
// their ranges and call sites.
struct FunctionsCase {
  std::string fixture;
  // Compared as a whole, so the order of the functions counts as well as their text: gcc's builds
  // list _start first, clang's -O2 build norm.
  std::string functions;
};

// The expected texts keep empty ranges, such as [0x401002, 0x401002), beside the real ones.
// Functions of linked files have their final addresses, while those of objects count from 0.
TEST(DwarfTree, EveryBuildShowsItsUnitsFunctionsWithTheirInlinedCalls) {
  const std::vector<FunctionsCase> cases = {
      {"elf/debug_gcc_O0_dwarf4",
       "_start [0x40104a, 0x401076) declared at ./debug_sample.c:14\n"
       "norm [0x40100f, 0x40104a) declared at ./debug_sample.c:12\n"
       "square [0x401000, 0x40100f) declared at ./debug_sample.c:10\n"},
      {"elf/debug_gcc_O2_dwarf5",
       "_start [0x401020, 0x401048) declared at ./debug_sample.c:14\n"
       "norm [0x401000, 0x401014) declared at ./debug_sample.c:12\n"
       "  inlined square [0x401002, 0x401002) [0x401005, 0x401008) called at ./debug_sample.c:12:68 declared at "
       "./debug_sample.c:10\n"
       "  inlined square [0x401005, 0x401005) [0x401008, 0x40100b) called at ./debug_sample.c:12:83 declared at "
       "./debug_sample.c:10\n"},
      {"elf/debug_clang_O0_dwarf4",
       "norm [0x201290, 0x2012c9) declared at ./debug_sample.c:12\n"
       "square [0x2012d0, 0x2012e0) declared at ./debug_sample.c:10\n"
       "_start [0x2012e0, 0x20130c) declared at ./debug_sample.c:14\n"},
      {"elf/debug_clang_O2_dwarf5",
       "norm [0x201250, 0x201264) declared at ./debug_sample.c:12\n"
       "  inlined square [0x201255, 0x201258) called at ./debug_sample.c:12:68 declared at ./debug_sample.c:10\n"
       "  inlined square [0x201258, 0x20125b) called at ./debug_sample.c:12:83 declared at ./debug_sample.c:10\n"
       "_start [0x201270, 0x201292) declared at ./debug_sample.c:14\n"},
      {"elf/debug_mips_be",
       "norm [0x20180, 0x201b0) declared at ./debug_sample.c:12\n"
       "  inlined square [0x20190, 0x20194) called at ./debug_sample.c:12:68 declared at ./debug_sample.c:10\n"
       "  inlined square [0x20198, 0x2019c) called at ./debug_sample.c:12:83 declared at ./debug_sample.c:10\n"
       "_start [0x201b0, 0x201f4) declared at ./debug_sample.c:14\n"},
      // Objects: their debug sections read with their relocations applied (RELA, REL).
      {"elf/debug_gcc_O2.o",
       "_start [0x20, 0x48) declared at ./debug_sample.c:14\n"
       "norm [0x0, 0x14) declared at ./debug_sample.c:12\n"
       "  inlined square [0x2, 0x2) [0x5, 0x8) called at ./debug_sample.c:12:68 declared at ./debug_sample.c:10\n"
       "  inlined square [0x5, 0x5) [0x8, 0xb) called at ./debug_sample.c:12:83 declared at ./debug_sample.c:10\n"},
      {"elf/debug_i386.o",
       "norm [0x0, 0x24) declared at ./debug_sample.c:12\n"
       "  inlined square [0x15, 0x18) called at ./debug_sample.c:12:68 declared at ./debug_sample.c:10\n"
       "  inlined square [0x18, 0x1b) called at ./debug_sample.c:12:83 declared at ./debug_sample.c:10\n"
       "_start [0x30, 0x72) declared at ./debug_sample.c:14\n"},
      {"macho/debug_x86_64.o",
       "norm [0x0, 0x19) declared at ./debug_sample.c:12\n"
       "  inlined square [0x9, 0xc) called at ./debug_sample.c:12:68 declared at ./debug_sample.c:10\n"
       "  inlined square [0xc, 0xf) called at ./debug_sample.c:12:83 declared at ./debug_sample.c:10\n"
       "_start [0x20, 0x52) declared at ./debug_sample.c:14\n"},
      {"macho/debug_dsym_x86_64",
       "norm [0x100000400, 0x100000419) declared at ./debug_sample.c:12\n"
       "  inlined square [0x100000409, 0x10000040c) called at ./debug_sample.c:12:68 declared at ./debug_sample.c:10\n"
       "  inlined square [0x10000040c, 0x10000040f) called at ./debug_sample.c:12:83 declared at ./debug_sample.c:10\n"
       "_start [0x100000420, 0x100000452) declared at ./debug_sample.c:14\n"},
  };
  for (const FunctionsCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    Mounted mounted = mount(c.fixture);
    std::vector<Node> units = unit_directories(mounted.root);
    // Has to be an ASSERT, which leaves the test, because units[0] is read right after it.
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].name, "0 debug_sample.c");
    EXPECT_EQ(unit_file(units[0], "functions"), c.functions);
    const std::string entries = unit_file(units[0], "entries.human_readable");
    EXPECT_NE(entries.find("DW_TAG_compile_unit"), std::string::npos);
    // The functions text could be right although some entry failed to read, so the entries are
    // searched for error rows too.
    EXPECT_EQ(entries.find("error:"), std::string::npos) << entries;
  }
}

// The readable file resolves what the raw one shows as numbers. The name with raw value 0x3 in
// form 0x25 appears as "counter", and the high_pc value 0x14 is a length from 0x201250, hence the
// end 0x201264.
TEST(DwarfTree, EntriesNameTypesLocationsAndFiles) {
  Mounted mounted = mount("elf/debug_clang_O2_dwarf5");
  const std::string entries = unit_file(unit_directories(mounted.root).at(0), "entries.human_readable");
  // As llvm-dwarfdump --debug-info shows them.
  for (const char* expected : {
           "0x00000023:   DW_TAG_variable\n"
           "              DW_AT_name               DW_FORM_strx1        \"counter\"\n"
           "              DW_AT_type               DW_FORM_ref4         0x0000002e \"int\"\n",
           "DW_AT_decl_file          DW_FORM_data1        0x0 \"./debug_sample.c\"\n",
           "DW_AT_location           DW_FORM_exprloc      DW_OP_addrx 0x0\n",
           "DW_AT_inline             DW_FORM_implicit_const DW_INL_inlined\n",
           "DW_AT_high_pc            DW_FORM_data4        0x14 (end 0x201264)\n",
           "DW_AT_type               DW_FORM_ref4         0x000000ab \"const point *\"\n",
           "0x0000005c:     DW_TAG_inlined_subroutine (children)\n",
           "DW_AT_abstract_origin    DW_FORM_ref4         0x00000032 \"square\"\n",
       }) {
    EXPECT_NE(entries.find(expected), std::string::npos) << expected;
  }
  const std::string raw = unit_file(unit_directories(mounted.root).at(0), "entries.raw");
  EXPECT_NE(raw.find("0x00000023:   tag 0x34 abbreviation 2 children 0\n"
                     "              attribute 0x3 form 0x25 value 0x3\n"),
            std::string::npos);
}

TEST(DwarfTree, LinesAreTheRowsOfTheLineTable) {
  Mounted mounted = mount("elf/debug_gcc_O2_dwarf5");
  const Node unit = unit_directories(mounted.root).at(0);
  const std::string lines = unit_file(unit, "lines.human_readable");
  // llvm-dwarfdump --debug-line: the first rows of norm and the end of _start.
  for (const char* expected : {
           "     1 dir   0 debug_sample.c ./debug_sample.c\n",
           "0x0000000000401000     12     59    1 is_stmt\n",
           "0x0000000000401000     12     76    1 -\n",
           "0x0000000000401048     17      3    1 is_stmt,end_sequence\n",
       }) {
    EXPECT_NE(lines.find(expected), std::string::npos) << expected << lines;
  }
  const std::string raw = unit_file(unit, "lines.raw");
  size_t rows = 0;
  // A row is recognised by a line that starts with its address. The next search begins one past
  // the newline just found, otherwise it would find the same row forever.
  for (size_t at = raw.find("\n0x"); at != std::string::npos; at = raw.find("\n0x", at + 1)) ++rows;
  // llvm-dwarfdump --debug-line lists 31 rows for this table.
  EXPECT_EQ(rows, 31u);
}

// Looks for the file directly inside the first section whose name has the suffix. Unlike unit_file
// it records no failure: a missing section or file gives "", which the comparison with an expected
// text then reports.
std::string section_file(const Mounted& mounted, std::string_view section_suffix, std::string_view name) {
  const Node* section = find_below(mounted.root, section_suffix);
  if (!section) return "";
  for (const Node& child : std::get<Directory>(section->kind).children) {
    if (child.name == name) return contents_of(child);
  }
  return "";
}

// The numbers of the range lists can be checked by hand. The table header takes 12 bytes, so the
// first list is at 0xc; two pairs of 3 bytes and the end byte put the second at 0x13. Added to
// norm's start, 0x401000, the pairs are the ranges of the two inlined calls in the functions test.
TEST(DwarfTree, AbbreviationAddressRangeRangeListAndStringOffsetTablesListEverySet) {
  Mounted gcc = mount("elf/debug_gcc_O2_dwarf5");
  // llvm-dwarfdump --debug-aranges: one set for the unit at 0, one range.
  EXPECT_EQ(section_file(gcc, ".debug_aranges", "address_ranges"),
            "Set at 0x0: length 0x2c, DWARF32, version 2, unit 0x0, address_size 8, segment_size 0\n"
            "    Address            Length             End\n"
            "    0x0000000000401000 0x0000000000000048 0x0000000000401048\n");
  // llvm-dwarfdump --debug-abbrev, including the values of implicit constants.
  const std::string gcc_abbreviations = section_file(gcc, ".debug_abbrev", "abbreviations");
  EXPECT_NE(gcc_abbreviations.find("Abbreviation table at 0x0\n"
                                   "[1] DW_TAG_member DW_CHILDREN_no\n"
                                   "    DW_AT_name               DW_FORM_string\n"
                                   "    DW_AT_decl_file          DW_FORM_implicit_const 1\n"),
            std::string::npos)
      << gcc_abbreviations;
  // llvm-dwarfdump --debug-rnglists: two lists of two offset pairs each.
  EXPECT_EQ(section_file(gcc, ".debug_rnglists", "range_lists"),
            "Table at 0x0: length 0x16, DWARF32, version 5, address_size 8, offset_entry_count 0\n"
            "  List at 0xc:\n"
            "    DW_RLE_offset_pair 0x2 0x2\n"
            "    DW_RLE_offset_pair 0x5 0x8\n"
            "    DW_RLE_end_of_list\n"
            "  List at 0x13:\n"
            "    DW_RLE_offset_pair 0x5 0x5\n"
            "    DW_RLE_offset_pair 0x8 0xb\n"
            "    DW_RLE_end_of_list\n");
  // The strings the unit's strx forms name (entries.human_readable: producer, name, comp_dir).
  const std::string offsets = section_file(mount("elf/debug_clang_O2_dwarf5"), ".debug_str_offsets", "string_offsets");
  // Only the rows before index 3 are compared. Should that row be missing, find gives npos, substr
  // returns the whole text and the comparison fails.
  EXPECT_EQ(offsets.substr(0, offsets.find("     3:")), "Table at 0x0: length 0x34, DWARF32, version 5\n"
                                                      "     0: 0x00000014 \"Debian clang version 14.0.6\"\n"
                                                      "     1: 0x00000032 debug_sample.c\n"
                                                      "     2: 0x0000000c .\n");
  const std::string clang = section_file(mount("elf/debug_clang_O0_dwarf4"), ".debug_abbrev", "abbreviations");
  EXPECT_NE(clang.find("[1] DW_TAG_compile_unit DW_CHILDREN_yes\n"
                       "    DW_AT_producer           DW_FORM_strp\n"
                       "    DW_AT_language           DW_FORM_data2\n"),
            std::string::npos);
  EXPECT_EQ(clang.find("error"), std::string::npos);
}

// A comment line stands above the first instruction of a new source position, and one more line
// names the call when the code is inlined. The instruction address is part of the searched text,
// so a comment above the wrong instruction does not match.
TEST(DwarfListing, SourceLinesComeBeforeEachNewLineWithTheCallsTheCodeIsInlinedIn) {
  Mounted annotated = mount("elf/debug_clang_O2_dwarf5");
  const std::string listing = section_file(annotated, ".text", "disasm.s");
  // addr2line -i -f -e debug_clang_O2_dwarf5 0x201255: square at line 10, inlined by norm
  // at line 12; llvm-symbolizer adds the columns.
  EXPECT_NE(listing.find("0000000000201250 <norm>:\n"
                         "; ./debug_sample.c:12:78 (norm)\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("; ./debug_sample.c:10:44 (square)\n"
                         "; inlined into norm at ./debug_sample.c:12:68\n"
                         "201255:"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("; ./debug_sample.c:10:44 (square)\n"
                         "; inlined into norm at ./debug_sample.c:12:83\n"
                         "201258:"),
            std::string::npos);
  PlanOptions plain;
  // With plain listings the source comments must be gone entirely, so the text is searched for the
  // comment mark itself.
  plain.plain_listings = true;
  EXPECT_EQ(section_file(mount("elf/debug_clang_O2_dwarf5", plain), ".text", "disasm.s").find("; "),
            std::string::npos);
  // An object has no final addresses, so the second inlined call is at c, the start of the range
  // [0xc, 0xf) that the functions test expects for this fixture.
  const std::string object = section_file(mount("macho/debug_x86_64.o"), "__text", "__text.s");
  EXPECT_NE(object.find("; ./debug_sample.c:10:44 (square)\n"
                        "; inlined into norm at ./debug_sample.c:12:83\n"
                        "c:"),
            std::string::npos)
      << object;
}

// Builds decoded attributes by hand, without any section, and compares their printed values. The
// attribute code decides the wording as much as the form does: form 0x0b prints as "12" for a
// line, as DW_LANG_C11 for a language and as 0x1 with a path for a file.
TEST(DwarfText, AttributeValuesInWords) {
  auto attribute = [](uint16_t name, uint16_t form, DwarfValue value) {
    DwarfAttribute decoded;
    decoded.attribute = name;
    decoded.form = form;
    decoded.value = std::move(value);
    return decoded;
  };
  // The signed and unsigned numbers are separate fields. The cases of kind Signed leave the first
  // at 0 and set the second, which is what has to be printed.
  auto number = [](DwarfValue::Kind kind, uint64_t unsigned_number, int64_t signed_number = 0) {
    DwarfValue value;
    value.kind = kind;
    value.number = unsigned_number;
    value.signed_number = signed_number;
    return value;
  };
  DwarfValue string = number(DwarfValue::Kind::String, 0);
  // The tab checks that text is escaped as well as quoted: it has to come out as a backslash and a
  // t.
  string.text = "two words\t";
  DwarfValue reference = number(DwarfValue::Kind::Reference, 0x2e);
  reference.text = "int";
  DwarfValue missing = number(DwarfValue::Kind::Reference, 0x5000);
  // An error in the detail leaves the value itself readable, so the offset is printed with the
  // error behind it. A value of kind Error, further down, prints just its message.
  missing.detail_error = "no entry at this offset";
  DwarfValue expression = number(DwarfValue::Kind::Expression, 0);
  auto operation = [](uint8_t opcode, std::vector<uint64_t> operands = {}, std::vector<bool> signed_operands = {}) {
    DwarfOperation decoded;
    decoded.opcode = opcode;
    decoded.operands = std::move(operands);
    decoded.signed_operands = std::move(signed_operands);
    return decoded;
  };
  // Operands are stored as unsigned 64-bit numbers, and the flag beside an operand says to print
  // it as signed. Without it, -20 would appear as a number near 2 to the power of 64.
  expression.expression = {operation(0x91, {static_cast<uint64_t>(-20)}, {true}), operation(0x9f)};
  DwarfValue list = number(DwarfValue::Kind::SectionOffset, 0x10);
  // The second location has no address range and stands for the addresses that the others leave
  // out; it is printed as "default:".
  list.locations = {DwarfLocation{DwarfAddressRange{0x10, 0x14}, {operation(0x55)}},
                    DwarfLocation{std::nullopt, {operation(0x30)}}};
  DwarfValue ranges = number(DwarfValue::Kind::SectionOffset, 0x2c);
  ranges.ranges = {{0x1140, 0x114a}, {0x1040, 0x104e}};
  DwarfValue file = number(DwarfValue::Kind::Unsigned, 1);
  file.file = "/tmp/a.c";
  DwarfValue high = number(DwarfValue::Kind::Unsigned, 0xe);
  // The value 0xe is a length, and the end comes from this range: 0x1040 + 0xe = 0x104e.
  high.ranges = {{0x1040, 0x104e}};
  DwarfValue block = number(DwarfValue::Kind::Block, 0);
  block.block = {0x01, 0xff};
  DwarfValue failed = number(DwarfValue::Kind::Error, 0);
  failed.text = "offset 0x1000 is beyond .debug_str";
  const std::vector<std::pair<DwarfAttribute, std::string>> cases = {
      {attribute(0x03, 0x08, string), "\"two words\\t\""},
      {attribute(0x49, 0x13, reference), "0x0000002e \"int\""},
      {attribute(0x49, 0x13, missing), "0x00005000 (error: no entry at this offset)"},
      {attribute(0x02, 0x18, expression), "DW_OP_fbreg -20, DW_OP_stack_value"},
      {attribute(0x02, 0x17, list), "0x10 [0x10, 0x14): DW_OP_reg5; default: DW_OP_lit0"},
      {attribute(0x55, 0x17, ranges), "0x2c [0x1140, 0x114a) [0x1040, 0x104e)"},
      {attribute(0x3a, 0x0b, file), "0x1 \"/tmp/a.c\""},
      {attribute(0x3b, 0x0b, number(DwarfValue::Kind::Unsigned, 12)), "12"},
      {attribute(0x13, 0x0b, number(DwarfValue::Kind::Unsigned, 0x1d)), "DW_LANG_C11"},
      {attribute(0x12, 0x07, high), "0xe (end 0x104e)"},
      {attribute(0x3f, 0x19, number(DwarfValue::Kind::Flag, 1)), "true"},
      {attribute(0x1c, 0x0d, number(DwarfValue::Kind::Signed, 0, -3)), "-3"},
      {attribute(0x20, 0x21, number(DwarfValue::Kind::Signed, 0, 1)), "DW_INL_inlined"},
      {attribute(0x11, 0x01, number(DwarfValue::Kind::Address, 0x401000)), "0x401000"},
      {attribute(0x02, 0x0a, block), "<2 bytes> 01 ff"},
      {attribute(0x03, 0x0e, failed), "error: offset 0x1000 is beyond .debug_str"},
  };
  for (const auto& [decoded, expected] : cases) {
    EXPECT_EQ(attribute_value_text(decoded), expected);
  }
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// Little-endian DWARF 4 sections written by hand.
class Assembler {
 public:
  Assembler& u8(uint64_t value) {
    // The cast drops the higher bits, which the wider writers depend on: u16(0x1234) passes the
    // whole value here and then 0x12, giving the bytes 34 12.
    bytes.push_back(static_cast<uint8_t>(value));
    return *this;
  }
  Assembler& u16(uint64_t value) { return u8(value).u8(value >> 8); }
  Assembler& u32(uint64_t value) { return u16(value).u16(value >> 16); }
  Assembler& u64(uint64_t value) { return u32(value).u32(value >> 32); }
  Assembler& uleb(uint64_t value) {
    // The loop body runs before the test so that 0 still writes one byte. For 300 the first byte
    // is 0x2c with the top bit set, 0xac, as 2 is left over; the second is 0x02.
    do {
      uint8_t byte = value & 0x7f;
      value >>= 7;
      u8(value ? byte | 0x80 : byte);
    } while (value);
    return *this;
  }
  Assembler& sleb(int64_t value) {
    for (;;) {
      const uint8_t byte = value & 0x7f;
      value >>= 7;
      // The last byte is reached when what remains is just the sign and bit 0x40 of the byte
      // already agrees with it. -3 fits in 0x7d, but 64 needs 0xc0 0x00, since 0x40 alone would be
      // read as -64.
      if ((value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40))) return u8(byte);
      u8(byte | 0x80);
    }
  }
  Assembler& str(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return u8(0);
  }
  // Sets the 32-bit length at the start to what follows it.
  Assembler& patch_length() {
    // The four bytes of the length do not count themselves. The caller must have started with
    // u32(0) as a placeholder, and must call this after the last write, or the later bytes fall
    // outside the length.
    const uint64_t length = bytes.size() - 4;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// The codes are those of the DWARF standard. They are all below 0x80, so uleb writes each as a
// single byte.
constexpr uint8_t TAG_COMPILE_UNIT = 0x11, TAG_BASE_TYPE = 0x24, TAG_POINTER = 0x0f, TAG_VARIABLE = 0x34;
constexpr uint8_t AT_NAME = 0x03, AT_STMT_LIST = 0x10, AT_TYPE = 0x49, AT_LOCATION = 0x02, AT_RANGES = 0x55,
                  AT_ABSTRACT_ORIGIN = 0x31;
constexpr uint8_t FORM_STRING = 0x08, FORM_STRP = 0x0e, FORM_REF4 = 0x13, FORM_SEC_OFFSET = 0x17;

// Abbreviations 1 (the unit: name, line table), 2 (a base type named in .debug_str),
// 3 (a pointer to a type), 4 (a variable with a location list), 5 (a unit with ranges),
// 6 (a form that does not exist).
std::vector<uint8_t> abbreviations() {
  Assembler a;
  // The 1 after the tag says that the unit entry has children, which is why unit() closes each
  // unit with a 0. The other abbreviations have 0 there and need no such end.
  a.uleb(1).uleb(TAG_COMPILE_UNIT).u8(1).uleb(AT_NAME).uleb(FORM_STRING).uleb(AT_STMT_LIST).uleb(FORM_SEC_OFFSET);
  a.u8(0).u8(0);
  a.uleb(2).uleb(TAG_BASE_TYPE).u8(0).uleb(AT_NAME).uleb(FORM_STRP).u8(0).u8(0);
  a.uleb(3).uleb(TAG_POINTER).u8(0).uleb(AT_TYPE).uleb(FORM_REF4).u8(0).u8(0);
  a.uleb(4).uleb(TAG_VARIABLE).u8(0).uleb(AT_NAME).uleb(FORM_STRING).uleb(AT_LOCATION).uleb(FORM_SEC_OFFSET);
  a.u8(0).u8(0);
  a.uleb(5).uleb(TAG_VARIABLE).u8(0).uleb(AT_RANGES).uleb(FORM_SEC_OFFSET).u8(0).u8(0);
  // Form 0x7f is the one with no meaning. A reader cannot know how many bytes such a value takes,
  // so nothing after it in the unit can be found.
  a.uleb(6).uleb(TAG_VARIABLE).u8(0).uleb(AT_NAME).uleb(0x7f).u8(0).u8(0);
  // A code of 0 ends the table.
  a.u8(0);
  return a.bytes;
}

// A DWARF 4 (or 5) unit whose entries `add` writes after the unit entry (named
// "crafted.c", its line table at `stmt_list`).
std::vector<uint8_t> unit(const std::function<void(Assembler&)>& add, uint32_t stmt_list = 0, uint16_t version = 4) {
  Assembler a;
  // The version 4 header takes 4 + 2 + 4 + 1 = 11 bytes, so the unit entry is at 0xb. Its code,
  // its name and the line table offset take 1 + 10 + 4, which puts the first entry written by add
  // at 0x1a. The references in the tests rely on these offsets.
  a.u32(0).u16(version);
  if (version >= 5) {
    a.u8(1).u8(8).u32(0);  // DW_UT_compile, address size, abbreviations
  } else {
    a.u32(0).u8(8);
  }
  a.uleb(1).str("crafted.c").u32(stmt_list);
  add(a);
  // Ends the children of the unit entry.
  a.u8(0);
  return a.patch_length().bytes;
}

// A version 4 line table of one file, "crafted.c", whose program `program` writes.
std::vector<uint8_t> line_table_of(const std::function<void(Assembler&)>& program) {
  Assembler a;
  a.u32(0).u16(4);
  // The header is built apart because its size has to be written in front of it, and that size
  // counts just the bytes after the size field.
  Assembler header;
  // The fourth value is the signed line base, -5. The last, 13, is the first special opcode, so
  // exactly twelve standard opcode lengths must follow. The minimum instruction length of 1 lets
  // advance() take plain byte counts.
  header.u8(1).u8(1).u8(1).u8(0xfb).u8(14).u8(13);
  for (uint8_t length : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) header.u8(length);
  // The first 0 is an empty list of include directories, the last one ends the list of files. The
  // three numbers after the name are its directory, time and size.
  header.u8(0).str("crafted.c").uleb(0).uleb(0).uleb(0).u8(0);
  a.u32(header.bytes.size());
  a.bytes.insert(a.bytes.end(), header.bytes.begin(), header.bytes.end());
  program(a);
  return a.patch_length().bytes;
}

// Line program steps.
void set_address(Assembler& a, uint64_t address) { a.u8(0).uleb(9).u8(2).u64(address); }
// Changes the address and the line without giving a row; a row appears when copy_row or
// end_sequence follows. The line step is signed, so it can also go back.
void advance(Assembler& a, uint64_t bytes, int64_t lines) { a.u8(2).uleb(bytes).u8(3).sleb(lines); }
void copy_row(Assembler& a) { a.u8(1); }
void end_sequence(Assembler& a) { a.u8(0).uleb(1).u8(1); }

// Rows at 0x1000 (line 1) and 0x1004 (line 2), and the end of the sequence at 0x1008.
std::vector<uint8_t> line_table() {
  return line_table_of([](Assembler& a) {
    // The line register starts at 1, so the first row needs no line step.
    set_address(a, 0x1000);
    copy_row(a);
    advance(a, 4, 1);
    copy_row(a);
    advance(a, 4, 0);
    end_sequence(a);
  });
}

// The defaults are intact sections that fit together, with "int" at offset 0 of the strings. A
// test fills in the entries and changes no more than the part it is about.
struct Sections {
  std::vector<uint8_t> info;
  std::vector<uint8_t> abbrev = abbreviations();
  std::vector<uint8_t> line = line_table();
  std::vector<uint8_t> str = {'i', 'n', 't', 0};
  std::vector<uint8_t> loclists;
};

DwarfInput crafted_input(const Sections& sections) {
  return DwarfInput{{{".debug_info", sections.info},
                    {".debug_abbrev", sections.abbrev},
                    {".debug_line", sections.line},
                    {".debug_str", sections.str},
                    {".debug_loclists", sections.loclists}},
                   {},
                   8,
                   false};
}

// The unit directories the crafted sections give, planned as a tree does.
std::vector<Node> crafted_units(const Sections& sections) {
  std::shared_ptr<const DwarfFiles> files = DwarfFiles::make(crafted_input(sections));
  std::vector<Node> children;
  // Appends the section's directories to children. For .debug_info exactly one is expected, the
  // units directory, and its units are planned on demand.
  files->add(".debug_info", sections.info, children);
  if (children.size() != 1) {
    ADD_FAILURE() << "no units directory";
    return {};
  }
  return planned_children(children[0]);
}

struct DamagedCase {
  std::string what;
  // Runs on a fresh set of sections, so it can either write new entries or spoil a default
  // section.
  std::function<void(Sections&)> damage;
  std::string file;
  // What the file shows: of the entries read before the problem, and of the problem.
  std::vector<std::string> expected;
};

// In the cases the base type is often written first, so that its row shows that earlier entries
// survive. For the two pointers that name each other, the type name has to break off as "... *"
// instead of growing without end.
TEST(DwarfDamaged, BadDebugDataGivesErrorRowsWhereItStopsAndKeepsWhatWasRead) {
  const std::vector<DamagedCase> cases = {
      {"an abbreviation that does not exist",
       [](Sections& s) { s.info = unit([](Assembler& a) { a.uleb(2).u32(0).uleb(9).u32(0); }); },
       "entries.human_readable",
       {"DW_TAG_base_type\n", "\"int\"", "error: "}},
      {"a form that does not exist",
       [](Sections& s) { s.info = unit([](Assembler& a) { a.uleb(2).u32(0).uleb(6).u8(0); }); },
       "entries.human_readable",
       {"DW_TAG_base_type\n", "error: "}},
      {"a string offset past .debug_str",
       [](Sections& s) { s.info = unit([](Assembler& a) { a.uleb(2).u32(0x1000); }); },
       "entries.human_readable",
       {"DW_TAG_base_type\n", "DW_AT_name               DW_FORM_strp         error: "}},
      {"a cycle of type references",
       [](Sections& s) {
         // Two pointers at 0x1a and 0x1f, each to the other.
         s.info = unit([](Assembler& a) { a.uleb(3).u32(0x1f).uleb(3).u32(0x1a); });
       },
       "entries.human_readable",
       {"0x0000001a:   DW_TAG_pointer_type\n", "DW_AT_type               DW_FORM_ref4         0x0000001f \"... *"}},
      {"a reference past its unit",
       [](Sections& s) { s.info = unit([](Assembler& a) { a.uleb(3).u32(0x5000); }); },
       "entries.human_readable",
       {"0x00005000 (error: no entry at this offset)"}},
      {"a second unit longer than its section",
       [](Sections& s) {
         s.info = unit([](Assembler& a) { a.uleb(2).u32(0); });
         std::vector<uint8_t> second = s.info;
         // Raises the second unit's length from 28 to 64, although 28 bytes follow. The first unit
         // must be shown as if the second were not there.
         second[0] = 0x40;
         s.info.insert(s.info.end(), second.begin(), second.end());
       },
       "entries.human_readable",
       {"DW_TAG_base_type\n"}},
      {"a line table offset past .debug_line",
       [](Sections& s) { s.info = unit([](Assembler&) {}, 0x500); },
       "lines.human_readable",
       {"error: ", "0x500"}},
      {"a truncated line program",
       [](Sections& s) {
         s.info = unit([](Assembler&) {});
         // Takes away the three bytes of end_sequence and three of the four bytes of the step
         // before it, so an opcode is left without its operand. The length at the start still has
         // its old value.
         s.line.resize(s.line.size() - 6);
       },
       "lines.human_readable",
       {"error: "}},
      {"a location list past .debug_loc",
       [](Sections& s) { s.info = unit([](Assembler& a) { a.uleb(4).str("v").u32(0x40); }); },
       "entries.human_readable",
       {"\"v\"\n", "DW_AT_location           DW_FORM_sec_offset   0x40 (error: "}},
      {"a DWARF 5 location whose expression is longer than .debug_loclists",
       [](Sections& s) {
         // Version 5 makes the reader use .debug_loclists. The offset 12 is the size of the header
         // written below, so it points exactly at the first list entry, and the error names 0xc.
         s.info = unit([](Assembler& a) { a.uleb(4).str("v").u32(12); }, 0, 5);
         Assembler lists;
         lists.u32(0).u16(5).u8(8).u8(0).u32(0);
         lists.u8(4).uleb(0).uleb(4).uleb(uint64_t{1} << 40);  // DW_LLE_offset_pair, 1 TiB of expression
         s.loclists = lists.patch_length().bytes;
       },
       "entries.human_readable",
       {"\"v\"\n", "DW_AT_location           DW_FORM_sec_offset   0xc (error: the location list entry at 0xc has "
                    "an expression longer than its section)"}},
      {"a range list past .debug_ranges",
       [](Sections& s) { s.info = unit([](Assembler& a) { a.uleb(5).u32(0x40); }); },
       "entries.human_readable",
       {"DW_AT_ranges             DW_FORM_sec_offset   0x40 (error: "}},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each case, so that the damage of one does not reach the next.
    Sections sections;
    c.damage(sections);
    std::vector<Node> units = crafted_units(sections);
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units[0].name, "0 crafted.c");
    const std::string text = unit_file(units[0], c.file);
    for (const std::string& expected : c.expected) {
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // Produces every file of every unit, not just the one compared above. This also covers the
    // second, overlong unit where a case has one.
    for (const Node& unit : units) produce_everything(unit);
  }
}

// A unit entry without a name of its own that names an abstract origin: the unit's other
// entries are read only once the unit entry's fields are (reading them moves it).
TEST(DwarfDamaged, AUnitEntryWithAnOriginIsNamedByItsOwnName) {
  Sections sections;
  Assembler abbrev;
  // No name attribute is listed, which leaves the origin as the one place where a name could come
  // from.
  abbrev.uleb(1).uleb(TAG_COMPILE_UNIT).u8(1).uleb(AT_ABSTRACT_ORIGIN).uleb(FORM_REF4).u8(0).u8(0);
  abbrev.uleb(2).uleb(TAG_BASE_TYPE).u8(0).uleb(AT_NAME).uleb(FORM_STRP).u8(0).u8(0);
  abbrev.u8(0);
  sections.abbrev = abbrev.bytes;
  Assembler info;
  // The unit entry at 0xb points at the base type after it, at 0x10.
  info.u32(0).u16(4).u32(0).u8(8).uleb(1).u32(0x10).uleb(2).u32(0).u8(0);
  sections.info = info.patch_length().bytes;
  const std::vector<Node> units = crafted_units(sections);
  ASSERT_EQ(units.size(), 1u);
  // The unit falls back to the name of its tag; it must not take "int" from the entry its origin
  // points at. The header file accordingly shows an empty name.
  EXPECT_EQ(units[0].name, "0 DW_TAG_compile_unit");
  EXPECT_NE(unit_file(units[0], "entries.human_readable")
                .find("DW_AT_abstract_origin    DW_FORM_ref4         0x00000010 \"int\""),
            std::string::npos);
  EXPECT_NE(unit_file(units[0], "header").find("name:          \"\"\n"), std::string::npos);
}

TEST(DwarfDamaged, WholeLineTableIsReadWhenNothingIsWrong) {
  Sections sections;
  sections.info = unit([](Assembler& a) { a.uleb(2).u32(0); });
  const std::string lines = unit_file(crafted_units(sections).at(0), "lines.human_readable");
  EXPECT_NE(lines.find("0x0000000000001000      1      0    1 is_stmt\n"
                       "0x0000000000001004      2      0    1 is_stmt\n"
                       "0x0000000000001008      2      0    1 is_stmt,end_sequence\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("error"), std::string::npos);
}

TEST(DwarfStringOffsets, TablesStopWhereTheirHeaderOrLengthCannotBeRead) {
  const std::vector<uint8_t> strings = {'a', 0, 'b', 'c', 0};
  struct Case {
    std::string what;
    std::vector<uint8_t> section;
    size_t tables;
    std::vector<std::optional<std::string>> first_strings;
    bool error;
  };
  // The 4 in the length stands for the version and the padding. extra_length promises bytes that
  // are not written: table32({0}, 16) claims 24 bytes while 8 follow.
  auto table32 = [](std::vector<uint32_t> offsets, uint32_t extra_length = 0) {
    Assembler a;
    a.u32(4 + 4 * offsets.size() + extra_length).u16(5).u16(0);
    for (uint32_t offset : offsets) a.u32(offset);
    return a.bytes;
  };
  Assembler dwarf64;
  // The mark 0xffffffff announces a 64-bit length, here 12: four bytes of version and padding and
  // one 8-byte offset, which names "bc".
  dwarf64.u32(0xffffffff).u64(4 + 8).u16(5).u16(0).u64(2);
  std::vector<uint8_t> two = table32({0});
  // Offset 2 is "bc"; offset 9 is past the five bytes of strings. The case expects no error for
  // it, as a lost string leaves the table itself readable.
  const std::vector<uint8_t> second = table32({2, 9});
  two.insert(two.end(), second.begin(), second.end());
  const std::vector<Case> cases = {
      {"two tables, an offset without a string", two, 2, {"a"}, false},
      {"a 64-bit table", dwarf64.bytes, 1, {"bc"}, false},
      {"a length past the section", table32({0}, 16), 0, {}, true},
      {"a cut header", {8, 0, 0}, 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_string_offsets(ByteReader(c.section, false), StringTable(strings));
    ASSERT_EQ(read.value.size(), c.tables);
    EXPECT_EQ(!read.errors.empty(), c.error);
    // There is no first table to look at in these cases.
    if (c.tables == 0) continue;
    std::vector<std::optional<std::string>> first;
    for (const DwarfStringOffset& offset : read.value[0].offsets) first.push_back(offset.string);
    EXPECT_EQ(first, c.first_strings);
  }
  auto read = read_string_offsets(ByteReader(two, false), StringTable(strings));
  ASSERT_EQ(read.value.size(), 2u);
  EXPECT_EQ(read.value[1].offsets[0].string, std::optional<std::string>("bc"));
  EXPECT_EQ(read.value[1].offsets[1].string, std::nullopt);
}

// Where sequences of two units meet, the one that starts applies; code of line 0 is
// shown as line 0 of its file, as llvm-symbolizer shows it.
TEST(DwarfListing, SourceLinesWhereSequencesMeetAndOfLineZero) {
  // Two units with a line table each are needed, because the question is which one wins at 0x1004,
  // where the second table's sequence ends and the first one's starts.
  Sections sections;
  // The first unit's table starts a sequence at 0x1004 (line 5); the second's covers
  // 0x1000 (line 0) and 0x1002 (line 3) and ends at 0x1004.
  sections.line = line_table_of([](Assembler& a) {
    set_address(a, 0x1004);
    advance(a, 0, 4);
    copy_row(a);
    advance(a, 4, 0);
    end_sequence(a);
  });
  // Taken before the second table is appended, so the present size is the offset at which that
  // table will start.
  const auto second_table = static_cast<uint32_t>(sections.line.size());
  const std::vector<uint8_t> second = line_table_of([](Assembler& a) {
    set_address(a, 0x1000);
    advance(a, 0, -1);
    copy_row(a);
    advance(a, 2, 3);
    copy_row(a);
    advance(a, 2, 0);
    end_sequence(a);
  });
  sections.line.insert(sections.line.end(), second.begin(), second.end());
  sections.info = unit([](Assembler&) {});
  const std::vector<uint8_t> second_unit = unit([](Assembler&) {}, second_table);
  sections.info.insert(sections.info.end(), second_unit.begin(), second_unit.end());
  std::shared_ptr<const SourceLines> sources = DwarfFiles::make(crafted_input(sections))->source_lines();
  const std::vector<std::tuple<uint64_t, uint64_t, std::string>> cases = {
      {0x1000, 0x1002, "; crafted.c:0\n"},
      {0x1002, 0x1004, "; crafted.c:3\n"},
      {0x1004, 0x1006, "; crafted.c:5\n"},
      {0x1006, 0x1008, ""},
      {0x1008, 0x100a, ""},
  };
  for (const auto& [from, to, expected] : cases) {
    std::string out;
    sources->append(out, from, to);
    EXPECT_EQ(out, expected) << std::hex << from;
  }
}

// Bytes of the debug sections flipped and the sections cut short: every file is still
// produced, whatever its rows say.
// A fuzzed copy of a compressed, relocated object: its DWARF 5 location lists, which LLVM
// read past its data, are read here; every file is produced and the list texts stay.
TEST(DwarfDamaged, LocationListsOfADamagedObjectAreReadWithoutLlvm) {
  const std::vector<uint8_t> bytes = read_fixture("elf/damaged_loclists.o");
  const Node root = plan_bytes(bytes, "damaged_loclists.o");
  // The result must be above 0, so a tree that plans to nothing does not pass.
  EXPECT_GT(produce_everything(root), 0u);
  const Node& units = testing::child_at(root, {"02 Section Headers", "07 .debug_info", "units"});
  std::string entries;
  for (const Node& unit : planned_children(units)) {
    // The texts of all units are joined because the location may be in any of them.
    entries += testing::contents_of(testing::child_at(unit, {"entries.human_readable"}));
  }
  EXPECT_NE(entries.find("DW_AT_location           DW_FORM_loclistx"), std::string::npos) << entries;
}

TEST(DwarfDamaged, DamagedCopiesOfEveryBuildProduceTheirFiles) {
  for (const char* fixture : {"elf/debug_gcc_O0_dwarf4", "elf/debug_gcc_O2_dwarf5", "elf/debug_clang_O0_dwarf4",
                              "elf/debug_clang_O2_dwarf5", "elf/debug_mips_be", "elf/debug_gcc_O2.o",
                              "elf/debug_i386.o"}) {
    SCOPED_TRACE(fixture);
    const std::vector<uint8_t> original = read_fixture(fixture);
    // The undamaged file is parsed once to find the ranges to damage. Only ELF fixtures can be
    // listed here for that reason.
    auto parsed = testing::parse_elf_file(original);
    ASSERT_TRUE(parsed.ok());
    std::vector<std::pair<uint64_t, uint64_t>> debug_ranges;
    for (const ElfSectionHeader& section : parsed->sections) {
      auto name = elf_string(parsed->section_names, section.name);
      // Section names are bytes, viewed as characters without a copy. The trailing dot and
      // underscore in the prefix keep the damage to debug sections, so the ELF headers stay
      // intact.
      if (name && std::string_view(reinterpret_cast<const char*>(name->data()), name->size()).starts_with(".debug_")) {
        debug_ranges.emplace_back(section.offset, section.size);
      }
    }
    // Without a range the rounds below would damage nothing and still pass.
    ASSERT_FALSE(debug_ranges.empty());
    // The fixed seed and the plain remainders make the damage the same on each run and platform.
    // The standard fixes the numbers of mt19937, but not those of its distributions. Each fixture
    // starts the sequence anew.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
      // Each round damages a fresh copy, so the damage does not pile up over the 40 rounds.
      std::vector<uint8_t> bytes = original;
      for (auto [offset, size] : debug_ranges) {
        // The count, from 1 to 12, is drawn once per section when the loop starts.
        for (int flip = 0, flips = 1 + random() % 12; flip < flips; ++flip) {
          // The mask is between 1 and 255 and never 0, so a single flip is sure to change its
          // byte.
          bytes[offset + random() % size] ^= static_cast<uint8_t>(1 + random() % 255);
        }
      }
      Node root = plan_bytes(bytes, fixture);
      // What the files say is not checked, as random damage has no expected text. The test asks
      // that planning and producing come to an end and give something.
      EXPECT_GT(produce_everything(root), 0u);
    }
  }
}

}  // namespace
}  // namespace tessel
