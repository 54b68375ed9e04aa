/*
 * Each test parses an ELF fixture, builds the node tree for it and compares entry names, order and
 * rendered text with fixed expectations. mount_elf does the first two steps, and the tests then
 * walk the tree with child_at and children_of and read text through contents_of. Unsupported items
 * reported during the build collect in ctx, which some tests check as well. Two helpers reduce a
 * disassembly listing to its function headers or to a byte count, so whole sections can be checked
 * without spelling out every instruction.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "elf/tree/code_ranges.hpp"
#include "elf/tree/elf_tree.hpp"
#include "elf_test_support.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::contents_of;
using testing::child_at;
using testing::child_names;
using testing::children_of;
using testing::read_fixture;

// The file's bytes, the tree built from them and the items the build reported, kept together so
// the bytes live as long as the tree. Moving the struct hands over the vector's heap buffer, so
// addresses into the bytes stay the same.
struct MountedElf {
  std::vector<uint8_t> bytes;
  Node root;
  UnsupportedItems ctx;
};

MountedElf mount_elf(const std::string& fixture, const PlanOptions& options = {}) {
  MountedElf mounted;
  mounted.bytes = read_fixture(fixture);
  auto parsed = testing::parse_elf_file(mounted.bytes);
  // ASSERT_TRUE can't be used in a function that returns a value, so the failure is recorded and
  // an empty root goes back to the caller.
  if (!parsed.ok()) {
    ADD_FAILURE() << fixture << " does not parse as ELF";
    return mounted;
  }
  // The view moves into shared ownership here, so parsed must not be read after this statement.
  mounted.root =
      dir_node(fixture, build_elf_tree(std::make_shared<const ElfView>(std::move(parsed).value()), mounted.ctx, options));
  return mounted;
}

// Keeps the lines that end in a colon. Instruction lines have their colon after the address with
// more text behind it, so they drop out. Blank lines are tested first because back() on an empty
// string is undefined.
std::string listing_headers(const std::string& listing) {
  std::string headers;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(start, end - start);
    if (!line.empty() && line.back() == ':') headers += line + "\n";
    // Steps over the line feed. When the last line has none, end is the size and start becomes
    // size + 1, which ends the loop.
    start = end + 1;
  }
  return headers;
}

// Entry numbers are the header table's indexes, padded to two digits here; fixtures with few
// sections use a single digit, as in "2 .text".
TEST(ElfTree, ExecutableHasTheThreeEntriesAndOneDirectoryPerHeader) {
  MountedElf pie = mount_elf("elf/x86_64_pie");
  EXPECT_EQ(child_names(pie.root), (std::vector<std::string>{"00 Header (elf, 64bit)", "01 Program Headers",
                                                             "02 Section Headers", "summary"}));
  EXPECT_EQ(child_names(child_at(pie.root, {"00 Header (elf, 64bit)"})), std::vector<std::string>{"header"});
  const Node& programs = child_at(pie.root, {"01 Program Headers"});
  // The assertion has to be fatal, because the next lines index into the children.
  ASSERT_EQ(children_of(programs).size(), 13u);
  EXPECT_EQ(children_of(programs)[0].name, "00 PHDR");
  EXPECT_EQ(children_of(programs)[2].name, "02 LOAD");
  EXPECT_EQ(child_names(children_of(programs)[2]), (std::vector<std::string>{"human_readable", "raw"}));

  const Node& sections = child_at(pie.root, {"02 Section Headers"});
  ASSERT_EQ(children_of(sections).size(), 30u);
  // Section 0 describes no data, so it gets one placeholder instead of a dump and header files.
  EXPECT_EQ(child_names(child_at(sections, {"00 NULL"})), std::vector<std::string>{"null"});
  EXPECT_EQ(contents_of(child_at(sections, {"00 NULL", "null"})), BLANK_FILE_TEXT);
  using Names = std::vector<std::string>;
  // The dump comes first and the section header's two forms last. What the section's kind adds,
  // such as symbol tables, strings or a listing, stands between them.
  EXPECT_EQ(child_names(child_at(sections, {"01 .interp"})),
            (Names{"data.hex", "section_header.human_readable", "section_header.raw"}));
  EXPECT_EQ(child_names(child_at(sections, {"06 .dynsym"})),
            (Names{"data.hex", "dynsym.human_readable", "dynsym.raw", "dynsym.demangled", "section_header.human_readable",
                   "section_header.raw"}));
  EXPECT_EQ(child_names(child_at(sections, {"14 .text"})),
            (Names{"data.hex", "disasm.s", "section_header.human_readable", "section_header.raw"}));
  EXPECT_EQ(child_names(child_at(sections, {"27 .symtab"})),
            (Names{"data.hex", "symtab.human_readable", "symtab.raw", "symtab.demangled", "section_header.human_readable",
                   "section_header.raw"}));
  EXPECT_EQ(child_names(child_at(sections, {"29 .shstrtab"})),
            (Names{"data.hex", "strings.list", "section_header.human_readable", "section_header.raw"}));
  // An empty set shows that nothing in this file was skipped as unsupported, its disassembly
  // included.
  EXPECT_TRUE(pie.ctx.items().empty());
}

TEST(ElfTree, HexDumpIsAddressedByFileOffsetAndZeroFillSectionsHaveNoBytes) {
  MountedElf pie = mount_elf("elf/x86_64_pie");
  const Node& sections = child_at(pie.root, {"02 Section Headers"});
  const std::string interp = contents_of(child_at(sections, {"01 .interp", "data.hex"}));
  EXPECT_EQ(interp.substr(0, interp.find('\n')),
            "0318:   2f 6c 69 62 36 34 2f 6c  64 2d 6c 69 6e 75 78 2d   /lib64/ld-linux-");
  // A section like .bss takes up memory but no file bytes. Its dump is still listed, with empty
  // content, so the directory has the same basic entries as other sections.
  EXPECT_EQ(contents_of(child_at(sections, {"25 .bss", "data.hex"})), "");
  EXPECT_EQ(child_names(child_at(sections, {"25 .bss"})),
            (std::vector<std::string>{"data.hex", "section_header.human_readable", "section_header.raw"}));
}

TEST(ElfTree, TextListingIsSplitAtEveryFunctionOfTheSection) {
  MountedElf pie = mount_elf("elf/x86_64_pie");
  const std::string listing = contents_of(child_at(pie.root, {"02 Section Headers", "14 .text", "disasm.s"}));
  EXPECT_EQ(listing_headers(listing),
            "0000000000001040 <_start>:\n"
            "0000000000001070 <deregister_tm_clones>:\n"
            "00000000000010a0 <register_tm_clones>:\n"
            "00000000000010e0 <__do_global_dtors_aux>:\n"
            "0000000000001120 <frame_dummy>:\n"
            "0000000000001129 <add>:\n"
            "0000000000001133 <twice>:\n"
            "000000000000113d <main>:\n");
  // A blank line separates functions. The header pads the address to 16 digits while the
  // instruction line below it leaves the zeros out, hence "1129:" after "0000000000001129".
  EXPECT_NE(listing.find("\n\n0000000000001129 <add>:\n1129:\t"), std::string::npos);
}

// The number of bytes shown in the byte column of a listing's instruction lines.
uint64_t listed_bytes(const std::string& listing) {
  uint64_t count = 0;
  size_t line_start = 0;
  while (line_start < listing.size()) {
    size_t line_end = listing.find('\n', line_start);
    if (line_end == std::string::npos) line_end = listing.size();
    std::string_view line(listing.data() + line_start, line_end - line_start);
    size_t tab = line.find(":\t");
    // An instruction line starts with its address, so its first space comes after the ":\t".
    // Function headers have no ":\t" at all, and relocation lines have a space after the colon.
    if (tab != std::string_view::npos && line.find(' ') > tab) {
      // The byte column is 48 characters wide, room for 16 bytes of three characters each. Cutting
      // there keeps the instruction text out of the count.
      std::string_view column = line.substr(tab + 2, 48);
      // A byte is a space and two digits, and an unused slot is three spaces. " 02 01" followed by
      // 42 spaces therefore counts as 2.
      for (size_t i = 0; i + 2 < column.size(); i += 3) count += column[i] == ' ' && column[i + 1] != ' ';
    }
    line_start = line_end + 1;
  }
  return count;
}

// Every listing of the file covers its section's bytes once; how many listings it has.
int expect_listings_cover_their_sections(const std::string& fixture, const PlanOptions& options) {
  MountedElf mounted = mount_elf(fixture, options);
  // The tree took over its own view, so the bytes are parsed again to get the section sizes to
  // compare with.
  auto parsed = testing::parse_elf_file(mounted.bytes);
  if (!parsed.ok()) return 0;
  const ElfView& elf = *parsed;
  const Node& sections = child_at(mounted.root, {"02 Section Headers"});
  int listings = 0;
  // Starts after the null section. The same index serves the section table and the tree, which
  // relies on the directories standing in table order; at() throws if one is missing.
  for (size_t i = 1; i < elf.sections.size(); ++i) {
    for (const Node& file : children_of(children_of(sections).at(i))) {
      if (file.name != "disasm.s") continue;
      ++listings;
      EXPECT_EQ(listed_bytes(contents_of(file)), elf.sections[i].size) << children_of(sections)[i].name;
    }
  }
  // The caller requires at least one, since a fixture without a listing would otherwise pass with
  // nothing compared.
  return listings;
}

TEST(ElfTree, ListingsShowEveryByteOfTheirSection) {
  // Every CPU with a disassembler, both byte orders, and ARM code with Thumb and data
  // ranges (the annotated form reads them, the plain form does not).
  const std::vector<std::string> fixtures = {
      "elf/x86_64_pie",      "elf/i386_exe",           "elf/aarch64_exe",          "elf/x86_64_shared.so",
      "elf/relocs_aarch64.o", "elf/relocs_arm.o",      "elf/arm_thumb_mix.o",      "elf/arm_thumb_functions.o",
      "elf/mips_be_exe",     "elf/mips32_be.o",        "elf/relocs_mips64el.o",    "elf/relocs_powerpc.o",
      "elf/relocs_powerpc64le.o", "elf/relocs_s390x.o", "elf/sparc32.o",           "elf/relocs_sparcv9.o"};
  for (const std::string& fixture : fixtures) {
    // Both forms split the code differently, so each must account for the full section by itself.
    for (const bool plain : {false, true}) {
      SCOPED_TRACE(fixture + (plain ? " plain" : " annotated"));
      EXPECT_GE(expect_listings_cover_their_sections(fixture, PlanOptions{plain}), 1);
    }
  }
}

// A range gives its start offset and how to read the bytes up to the next start or the section's
// end. The ranges are grouped by section index.
TEST(ElfCodeRanges, MappingSymbolsOrThumbFunctionsMarkTheRanges) {
  using A = DisasmArch;
  // An empty optional marks bytes that are data, not code.
  const std::optional<A> data;
  struct Case {
    std::string fixture;
    SectionRanges ranges;
  };
  // In the first row, section 2 is ARM in 0x0 to 0xf, data in 0x10 to 0x13, Thumb in 0x14 to 0x1f,
  // data in 0x20 to 0x25 and Thumb from 0x26 on. The x86-64 object has no such marks and yields no
  // ranges.
  const std::vector<Case> cases = {
      {"elf/arm_thumb_mix.o",
       {{2, {{0, A::Arm}, {0x10, data}, {0x14, A::Thumb}, {0x20, data}, {0x26, A::Thumb}}}}},
      // Without mapping symbols: ARM at even function values, Thumb at odd ones.
      {"elf/arm_thumb_functions.o", {{2, {{0, A::Arm}, {0x14, A::Thumb}, {0x26, A::Thumb}}}}},
      {"elf/relocs_arm.o",
       {{2, {{0, A::Arm}, {0x18, data}, {0x1c, A::Arm}, {0x30, data}, {0x34, A::Arm}, {0x4c, data}}}}},
      // "$x" and "$d" in AArch64 code and data sections.
      {"elf/relocs_aarch64.o", {{2, {{0, A::Arm64}}}, {4, {{0, data}}}, {5, {{0, data}}}, {7, {{0, data}}}}},
      {"elf/x86_64_object.o", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::vector<uint8_t> bytes = read_fixture(c.fixture);
    auto parsed = testing::parse_elf_file(bytes);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(elf_code_ranges(*parsed), c.ranges);
  }
}

// The same file is mounted in both forms. The two data lines must appear in the annotated listing
// and be absent from the plain one, which decodes those bytes as instructions.
TEST(ElfTree, AnnotatedListingsListDataWhereTheMappingSymbolsSay) {
  // The bytes are shown in file order and the value in little endian, so 78 56 34 12 reads
  // 0x12345678. Four bytes fill 12 of the column's 48 characters, leaving 36 spaces; the two bytes
  // of the next line leave 42.
  const std::string data_word = "10:\t 78 56 34 12" + std::string(36, ' ') + " .word 0x12345678\n";
  const std::string data_half = "24:\t 02 01" + std::string(42, ' ') + " .short 0x0102\n";
  MountedElf annotated = mount_elf("elf/arm_thumb_mix.o");
  MountedElf plain = mount_elf("elf/arm_thumb_mix.o", PlanOptions{true});
  const std::string listing = contents_of(child_at(annotated.root, {"02 Section Headers", "2 .text", "disasm.s"}));
  const std::string classic = contents_of(child_at(plain.root, {"02 Section Headers", "2 .text", "disasm.s"}));
  for (const std::string& line : {data_word, data_half}) {
    EXPECT_NE(listing.find(line), std::string::npos) << line;
    EXPECT_EQ(classic.find(line), std::string::npos) << line;
  }
}

TEST(ElfTree, PlainListingsReadThumbFunctionsAsThumbAtTheEvenAddress) {
  // thumb_twice and thumb_last have odd symbol values (0x15, 0x27) and no mapping symbols.
  MountedElf plain = mount_elf("elf/arm_thumb_functions.o", PlanOptions{true});
  const std::string listing = contents_of(child_at(plain.root, {"02 Section Headers", "2 .text", "disasm.s"}));
  // The low bit of a Thumb function's symbol value marks the mode and is no part of the address,
  // so 0x15 is listed at 0x14 and 0x27 at 0x26.
  EXPECT_EQ(listing_headers(listing),
            "0000000000000000 <arm_add>:\n0000000000000014 <thumb_twice>:\n0000000000000026 <thumb_last>:\n");
  // Two-byte instructions prove the Thumb reading, as an ARM instruction would take four bytes.
  for (const std::string& line : {"14:\t 00 18" + std::string(42, ' ') + " adds r0, r0, r0\n",
                                 "26:\t 70 47" + std::string(42, ' ') + " bx lr\n"}) {
    EXPECT_NE(listing.find(line), std::string::npos) << listing;
  }
}

// Symbol values in an object file are offsets into their section, so add and twice both have the
// value 0. Only the symbol's section index tells which listing a name belongs to.
TEST(ElfTree, ObjectListingsUseOnlyTheirOwnSectionsFunctions) {
  MountedElf object = mount_elf("elf/x86_64_function_sections.o");
  const Node& sections = child_at(object.root, {"02 Section Headers"});
  EXPECT_EQ(listing_headers(contents_of(child_at(sections, {"04 .text.add", "disasm.s"}))),
            "0000000000000000 <add>:\n");
  EXPECT_EQ(listing_headers(contents_of(child_at(sections, {"06 .text.twice", "disasm.s"}))),
            "0000000000000000 <twice>:\n");
  // The empty .text has no bytes to list.
  EXPECT_EQ(child_names(child_at(sections, {"01 .text"})),
            (std::vector<std::string>{"data.hex", "section_header.human_readable", "section_header.raw"}));
}

// The missing disassembler costs the listing files and leaves one message with the machine's name
// and number.
TEST(ElfTree, MachineWithoutDisassemblerIsRecordedOnceAndListsNothing) {
  MountedElf superh = mount_elf("elf/superh.o");
  for (const Node& section : children_of(child_at(superh.root, {"02 Section Headers"}))) {
    for (const Node& file : children_of(section)) EXPECT_NE(file.name, "disasm.s") << section.name;
  }
  EXPECT_EQ(superh.ctx.items().count("elf disasm: unsupported machine type: Hitachi SH (42)"), 1u);
}

TEST(ElfTree, OtherMachinesAreDisassembled) {
  for (const char* fixture : {"elf/i386_exe", "elf/aarch64_exe", "elf/mips_be_exe"}) {
    MountedElf mounted = mount_elf(fixture);
    const Node& sections = child_at(mounted.root, {"02 Section Headers"});
    // The section is taken by position, so the test does not depend on how many digits the
    // fixture's entry numbers have.
    const std::string listing = contents_of(child_at(children_of(sections).at(4), {"disasm.s"}));  // .text
    EXPECT_NE(listing.find(" <add>:\n"), std::string::npos) << fixture;
    // Other unsupported items are tolerated; just those that mention the disassembler fail the
    // test.
    for (const std::string& item : mounted.ctx.items()) EXPECT_EQ(item.find("disasm"), std::string::npos) << fixture;
  }
}

// Each case looks for a few lines anywhere in the section's listing. A relocation line follows its
// instruction with three tabs, the offset, the type and the symbol, plus the addend where there is
// one.
TEST(ElfTree, LlvmCpusAreListedWithNamesAndRelocationLines) {
  struct Case {
    const char* fixture;
    const char* section;
    std::string lines;
  };
  // Branch targets are worked out from the encoded distance. The GPU branch at 0x20 counts 16
  // words of 4 bytes from the next instruction, 0x24 + 0x40, which gives sum+0x64. Hexagon's
  // braces open on a packet's first instruction and close on its last.
  const Case cases[] = {
      // Compressed code, a jump named by its evaluated target.
      {"elf/riscv64_exe", "2 .text",
       "111c6:\t 01 a0" + std::string(42, ' ') + " j 0x111c6 <_start+0x10>\n"},
      // No compressed instructions: every instruction is 4 bytes.
      {"elf/riscv32_ima.o", "2 .text",
       "0:\t 17 06 00 00" + std::string(36, ' ') + " auipc a2, 0\n\t\t\t0: R_RISCV_PCREL_HI20\tcounter\n"},
      {"elf/loongarch64.o", "2 .text", "\t\t\t4: R_LARCH_PCALA_HI20\tcounter\n"},
      {"elf/msp430.o", "3 .text", "\t\t\t4: R_MSP430_16_BYTE\tcounter\n"},
      {"elf/avr.o", "2 .text", "\t\t\ta: R_AVR_16\tcounter+0x1\n"},
      // A packet of two words.
      {"elf/hexagon_exe", "1 .text",
       "200e0:\t 01 44 00 00" + std::string(36, ' ') + " { immext(#0x10040)\n200e4:\t 02 c2 49 6a" +
           std::string(36, ' ') + " r2 = add(pc,##0x10044) }\n"},
      // Code of the GPU e_flags names (gfx1030), a branch named by its target.
      {"elf/amdgpu_gfx1030.o", "2 .text",
       "20:\t 10 00 88 bf" + std::string(36, ' ') + " s_cbranch_execz 16 <sum+0x64>\n"},
      // A big-endian BPF call of a BPF function and its relocation.
      {"elf/bpf_be.o", "3 xdp",
       "10:\t 85 01 00 00 ff ff ff ff" + std::string(24, ' ') + " call -0x1 <.text>\n\t\t\t10: R_BPF_64_32\t.text\n"},
  };
  for (const Case& c : cases) {
    MountedElf mounted = mount_elf(c.fixture);
    const std::string listing = contents_of(child_at(mounted.root, {"02 Section Headers", c.section, "disasm.s"}));
    EXPECT_NE(listing.find(c.lines), std::string::npos) << c.fixture << "\n" << listing;
    for (const std::string& item : mounted.ctx.items()) EXPECT_EQ(item.find("disasm"), std::string::npos) << c.fixture;
  }
}

// The two tables differ when empty: program headers get a "no headers" entry, while the section
// directory still shows a null section.
TEST(ElfTree, FileWithoutHeaderTablesGetsPlaceholders) {
  MountedElf bare = mount_elf("elf/header_only");
  EXPECT_EQ(child_names(child_at(bare.root, {"01 Program Headers"})), std::vector<std::string>{"no headers"});
  EXPECT_EQ(contents_of(child_at(bare.root, {"01 Program Headers", "no headers"})), BLANK_FILE_TEXT);
  EXPECT_EQ(child_names(child_at(bare.root, {"02 Section Headers"})), std::vector<std::string>{"0 NULL"});
}

// Damage to one header table stays within its directory. The other table must keep its full count,
// 13 program headers or 30 sections, and the top level keeps all four entries.
TEST(ElfTree, TableThatCannotBeReadIsItsDirectorysErrorEntryAndTheRestStays) {
  struct Case {
    const char* fixture;
    const char* broken;
    const char* reason;
    const char* kept;
    size_t kept_entries;
  };
  const std::vector<Case> cases = {
      {"elf/damaged_truncated", "02 Section Headers", "Invalid ELF section header offset or size",
       "01 Program Headers", 13},
      {"elf/damaged_section_offset", "02 Section Headers", "Invalid ELF section header offset or size",
       "01 Program Headers", 13},
      {"elf/damaged_section_entry_size", "02 Section Headers", "Invalid ELF section header entry size",
       "01 Program Headers", 13},
      {"elf/damaged_program_entry_size", "01 Program Headers", "Invalid ELF program header entry size",
       "02 Section Headers", 30},
  };
  for (const Case& c : cases) {
    MountedElf damaged = mount_elf(c.fixture);
    EXPECT_EQ(child_names(damaged.root), (std::vector<std::string>{"00 Header (elf, 64bit)", "01 Program Headers",
                                                                   "02 Section Headers", "summary"}))
        << c.fixture;
    // The error file is the directory's sole child, so no partly read headers stand beside it.
    EXPECT_EQ(child_names(child_at(damaged.root, {c.broken})), std::vector<std::string>{std::string(ERROR_FILE_NAME)}) << c.fixture;
    EXPECT_EQ(contents_of(child_at(damaged.root, {c.broken, std::string(ERROR_FILE_NAME)})), c.reason) << c.fixture;
    EXPECT_EQ(children_of(child_at(damaged.root, {c.kept})).size(), c.kept_entries) << c.fixture;
  }
}

TEST(ElfTree, SectionNamesComeFromTheFileAsTheyAre) {
  MountedElf crafted = mount_elf("elf/slash_section.o");
  // The slashes and dots stay in the node's name unchanged, and the section remains a single entry
  // in the list.
  EXPECT_EQ(children_of(child_at(crafted.root, {"02 Section Headers"})).at(1).name, "1 /../../escaped");

  MountedElf extended = mount_elf("elf/extended_numbering.o");
  EXPECT_EQ(child_names(child_at(extended.root, {"02 Section Headers"})),
            (std::vector<std::string>{"0 NULL", "1 .text", "2 .strtab", "3 .shstrtab"}));
}

TEST(ElfTree, UnreadableSectionNameBecomesThatSectionsErrorEntry) {
  std::vector<uint8_t> bytes = read_fixture("elf/x86_64_object.o");
  auto parsed = testing::parse_elf_file(bytes);
  ASSERT_TRUE(parsed.ok());
  // A copy of the view is changed, not the fixture's bytes, so just this one name goes wrong.
  ElfView elf = *parsed;
  // This offset lies far past the end of the fixture's string table.
  elf.sections[3].name = 0xfffffff0;
  UnsupportedItems ctx;
  Node root = dir_node("object", build_elf_tree(std::make_shared<const ElfView>(std::move(elf)), ctx));
  const Node& sections = child_at(root, {"02 Section Headers"});
  // The entry keeps its number and an empty name, so the sections after it stay at their own
  // indexes, as the check of section 4 confirms.
  EXPECT_EQ(children_of(sections).at(3).name, "03 ");
  EXPECT_EQ(contents_of(child_at(children_of(sections).at(3), {"Error happened, read me.txt"})),
            "Cannot get section name: Invalid ELF section name offset");
  EXPECT_EQ(children_of(sections).at(4).name, "04 .bss");
}

}  // namespace
}  // namespace tessel
