/*
 * Checks the summary reports built for ELF and Mach-O files: which sections a segment holds, the
 * hardening verdicts, how the bytes are shared out, and the text and SVG drawn from those facts.
 * Tests of single rules build headers or fact structs by hand, while the others read a fixture,
 * parse it to a view and pass that view to the code that computes the facts or the tree. Helpers
 * turn the results into lines, fields and name-to-value maps, so most assertions compare plain
 * strings. The size tests rest on one rule, that the rows of a level add up to their parents, and
 * the treemap test then holds the picture against the printed tables.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "elf/tree/elf_tree.hpp"
#include "elf_test_support.hpp"
#include "macho/tree/macho_tree.hpp"
#include "macho_test_support.hpp"
#include "planner/planner.hpp"
#include "dwarf/tree/debug_files.hpp"
#include "elf/tree/debug_input.hpp"
#include "summary/read/byte_claims.hpp"
#include "summary/read/debug_sizes.hpp"
#include "summary/read/elf_hardening.hpp"
#include "summary/read/elf_layout.hpp"
#include "summary/read/elf_sizes.hpp"
#include "summary/read/macho_sizes.hpp"
#include "summary/text/columns.hpp"
#include "summary/text/elf_summary_text.hpp"
#include "summary/text/hardening_text.hpp"
#include "summary/text/sizes_text.hpp"
#include "summary/text/treemap.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::child_names;
using testing::contents_of;
using testing::read_fixture;

// A fixture's raw bytes with the view parsed from them. The size tests compare bytes.size() with
// the totals the summary reports, and the tree builder takes the shared view.
struct ParsedElf {
  std::vector<uint8_t> bytes;
  // Null when the fixture does not parse, so test it before dereferencing.
  std::shared_ptr<const ElfView> view;
};

// Records a failure and returns a null view when parsing fails. ADD_FAILURE is used because the
// fatal ASSERT macros cannot be used in a function that returns a value; stopping is therefore
// left to the caller, by ASSERT_TRUE on the view or by skipping to the next fixture.
ParsedElf parse_fixture_elf(const std::string& fixture) {
  ParsedElf parsed;
  parsed.bytes = read_fixture(fixture);
  Result<ElfView> view = testing::parse_elf_file(parsed.bytes);
  if (!view.ok()) {
    ADD_FAILURE() << fixture << " does not parse as ELF";
    return parsed;
  }
  parsed.view = std::make_shared<const ElfView>(std::move(view).value());
  return parsed;
}

// Splits at newlines and drops them. A final newline adds no empty line at the end, so the count
// equals the number of printed lines and back() is the last printed one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits at runs of blanks, so column padding does not matter. An empty cell vanishes rather than
// giving an empty field: a row with a blank last column has one field fewer, and later indexes
// shift if a middle cell is blank.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// ---- Which sections a segment holds ----

ElfSectionHeader section_at(uint32_t type, uint64_t flags, uint64_t addr, uint64_t offset, uint64_t size) {
  // Only the five fields given here are set; the rest keep whatever a default ElfSectionHeader
  // holds.
  ElfSectionHeader section;
  section.type = type;
  section.flags = flags;
  section.addr = addr;
  section.offset = offset;
  section.size = size;
  return section;
}

ElfProgramHeader segment_at(uint32_t type, uint64_t vaddr, uint64_t offset, uint64_t filesz, uint64_t memsz) {
  ElfProgramHeader segment;
  segment.type = type;
  segment.vaddr = vaddr;
  segment.offset = offset;
  segment.filesz = filesz;
  segment.memsz = memsz;
  return segment;
}

TEST(SummaryLayout, SectionsAreInSegmentsAsReadelfMapsThem) {
  // The load covers 0x1000..0x1100 in the file but 0x1000..0x1200 in memory, so 0x1100..0x1200 is
  // zero-fill. The cases below are placed around these two ends. The other segments lie within the
  // load's range, so the segment type, not only the range, decides some results.
  const ElfProgramHeader load = segment_at(PT_LOAD, 0x1000, 0x1000, 0x100, 0x200);
  const ElfProgramHeader tls = segment_at(PT_TLS, 0x1080, 0x1080, 0x10, 0x20);
  const ElfProgramHeader dynamic = segment_at(PT_DYNAMIC, 0x1000, 0x1000, 0x40, 0x40);
  const ElfProgramHeader note = segment_at(PT_NOTE, 0x1000, 0x1000, 0x40, 0x40);
  struct Case {
    const char* what;
    ElfSectionHeader section;
    const ElfProgramHeader* segment;
    bool inside;
  };
  // Sections with bytes are held to the file part: 0x10f0 + 0x20 = 0x1110 runs past 0x1100.
  // SHT_NOBITS is held to the memory part: 0x1100 + 0x100 = 0x1200 just fits, 0x1180 + 0x100 =
  // 0x1280 does not. Thread-local zero-fill belongs to PT_TLS and not to the load around it. An
  // empty section needs a position strictly inside: 0x10ff is in the load, while 0x1100, the end
  // of its file part, is not, nor is the very start of the dynamic segment.
  const Case cases[] = {
      {"allocated bytes inside", section_at(SHT_PROGBITS, SHF_ALLOC, 0x1010, 0x1010, 0x20), &load, true},
      {"runs past the file part", section_at(SHT_PROGBITS, SHF_ALLOC, 0x10f0, 0x10f0, 0x20), &load, false},
      {"zero-fill past the file part", section_at(SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x1100, 0x1100, 0x100), &load, true},
      {"zero-fill past the memory", section_at(SHT_NOBITS, SHF_ALLOC, 0x1180, 0x1100, 0x100), &load, false},
      {"address outside, offset inside", section_at(SHT_PROGBITS, SHF_ALLOC, 0x9000, 0x1010, 0x20), &load, false},
      {"not allocated, in a load", section_at(SHT_PROGBITS, 0, 0, 0x1010, 0x20), &load, false},
      {"not allocated, in a note", section_at(SHT_NOTE, 0, 0, 0x1010, 0x20), &note, true},
      {"tbss in the TLS segment", section_at(SHT_NOBITS, SHF_ALLOC | SHF_TLS, 0x1090, 0x1090, 0x10), &tls, true},
      {"tbss in a load", section_at(SHT_NOBITS, SHF_ALLOC | SHF_TLS, 0x1090, 0x1090, 0x10), &load, false},
      {"tdata in a load", section_at(SHT_PROGBITS, SHF_ALLOC | SHF_TLS, 0x1080, 0x1080, 0x10), &load, true},
      {"plain data in TLS", section_at(SHT_PROGBITS, SHF_ALLOC, 0x1080, 0x1080, 0x10), &tls, false},
      {"empty, at the start of dynamic", section_at(SHT_PROGBITS, SHF_ALLOC, 0x1000, 0x1000, 0), &dynamic, false},
      {"empty, inside dynamic", section_at(SHT_PROGBITS, SHF_ALLOC, 0x1010, 0x1010, 0), &dynamic, true},
      {"empty, just past the file part of a load", section_at(SHT_PROGBITS, SHF_ALLOC, 0x1100, 0x1100, 0), &load,
       false},
      {"empty, at the last byte of a load", section_at(SHT_PROGBITS, SHF_ALLOC, 0x10ff, 0x10ff, 0), &load, true},
  };
  for (const Case& c : cases) EXPECT_EQ(elf_section_in_segment(c.section, *c.segment), c.inside) << c.what;
}

TEST(SummaryLayout, SegmentsTableListsTheSectionsOfEachSegment) {
  ParsedElf pie = parse_fixture_elf("elf/x86_64_pie");
  StringSink sink;
  append_elf_segments(sink, *pie.view);
  const std::vector<std::string> lines = lines_of(sink.out());
  // One line for each program header, plus the heading.
  ASSERT_EQ(lines.size(), pie.view->program_headers.size() + 1);
  EXPECT_EQ(fields_of(lines[0]), (std::vector<std::string>{"Nr", "Type", "Offset", "VirtAddr", "PhysAddr", "FileSize",
                                                           "MemSize", "Flags", "Align", "Sections"}));
  // Filled only from the rows found. If a row is absent, operator[] below yields an empty string
  // and the comparison fails, so a missing segment cannot pass unnoticed.
  std::map<std::string, std::string> interp_and_dynamic;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields = fields_of(lines[i]);
    // Nine columns are filled in each row; the tenth, Sections, is blank for a segment that holds
    // none and then disappears in fields_of.
    ASSERT_GE(fields.size(), 9u) << lines[i];
    if (fields[1] == "INTERP" || fields[1] == "DYNAMIC") {
      // Exactly ten fields means a single section name, since further names would come out as
      // further fields.
      ASSERT_EQ(fields.size(), 10u) << lines[i];
      interp_and_dynamic[fields[1]] = fields[9];
    }
  }
  EXPECT_EQ(interp_and_dynamic["INTERP"], ".interp");
  EXPECT_EQ(interp_and_dynamic["DYNAMIC"], ".dynamic");
}

TEST(SummaryColumns, ColumnsAreAsWideAsTheirWidestFieldAndLinesHaveNoTrailingBlanks) {
  // The first column is five wide for ".text" and the second five wide for "12345", with two
  // blanks between columns. The last row's empty note must leave the line ending at the 7, with
  // neither padding nor separator after it.
  StringSink sink;
  append_columns(sink, {{"Name"}, {"Size", Align::Right}, {"Note"}},
                 {{".text", "12345", "code"}, {".a", "7", ""}});
  EXPECT_EQ(sink.out(),
            "Name    Size  Note\n"
            ".text  12345  code\n"
            ".a         7\n");
}

// ---- Hardening ----

std::map<std::string, std::string> hardening_values(const ElfHardening& facts) {
  // Keyed by field name so that tests can ask for one verdict. Tests look up with operator[], so a
  // field that is not reported reads as an empty string and fails against the expected value.
  std::map<std::string, std::string> values;
  for (const HardeningField& field : elf_hardening_fields(facts)) values[field.name] = field.value;
  return values;
}

TEST(SummaryHardening, VerdictsFollowTheirEvidence) {
  struct Case {
    const char* what;
    ElfHardening facts;
    std::string field;
    std::string value;
  };
  // Each set of facts is a copy of an earlier one with one aspect changed, so a differing verdict
  // can be traced to that change. Changing exec or dyn therefore changes the sets copied from them
  // as well.
  ElfHardening exec;
  exec.file_type = ET_EXEC;
  exec.machine = EM_X86_64;
  ElfHardening dyn = exec;
  dyn.file_type = ET_DYN;
  ElfHardening relro = dyn;
  relro.has_relro_segment = true;
  ElfHardening bound = relro;
  bound.bind_now = "DT_FLAGS_1 NOW";
  // Copied from dyn, not from the relro sets. The soname added next turns the same file from a
  // position-independent executable back into a shared object.
  ElfHardening executable_with_interp = dyn;
  executable_with_interp.has_interp = true;
  ElfHardening runnable_library = executable_with_interp;
  runnable_library.has_soname = true;
  ElfHardening executable_stack = dyn;
  executable_stack.stack_flags = PF_R | PF_W | PF_X;
  ElfHardening plain_stack = dyn;
  plain_stack.stack_flags = PF_R | PF_W;
  ElfHardening safe_rpath = dyn;
  safe_rpath.rpath = {"$ORIGIN/../lib", "/usr/lib/app"};
  // One risky entry is enough: the absolute path comes first, yet the relative "lib" after it
  // makes the whole field "risky".
  ElfHardening risky_runpath = dyn;
  risky_runpath.runpath = {"/usr/lib/app", "lib"};
  ElfHardening ibt_only = dyn;
  // With this value ibt is "yes" and shstk "no", which shows that the two are read from separate
  // bits.
  ibt_only.x86_features = 0x1;
  ElfHardening aarch64 = dyn;
  aarch64.machine = EM_AARCH64;
  aarch64.aarch64_features = 0x2;
  // One checked call and two unchecked ones: "fortified" counts the first list, 1, and
  // "fortifiable" both lists, 1 + 2 = 3.
  ElfHardening fortified = dyn;
  fortified.fortified = {"__memcpy_chk"};
  fortified.unfortified = {"memcpy", "strcpy"};
  // A missing PT_GNU_STACK counts as "no" for nx, the same verdict as an executable stack. The x86
  // fields give "n/a" on another machine instead of "no", so that a feature which cannot exist
  // there is not reported as lacking.
  const Case cases[] = {
      {"no PT_GNU_RELRO", dyn, "relro", "none"},
      {"lazy binding", relro, "relro", "partial"},
      {"bound at start", bound, "relro", "full"},
      {"ET_EXEC", exec, "pie", "no"},
      {"ET_DYN without an interpreter", dyn, "pie", "dso"},
      {"ET_DYN with an interpreter", executable_with_interp, "pie", "yes"},
      {"ET_DYN with an interpreter and a soname", runnable_library, "pie", "dso"},
      {"no PT_GNU_STACK", dyn, "nx", "no"},
      {"executable stack", executable_stack, "nx", "no"},
      {"RW stack", plain_stack, "nx", "yes"},
      {"RPATH relative to the file", safe_rpath, "rpath", "yes"},
      {"RUNPATH relative to the directory", risky_runpath, "runpath", "risky"},
      {"IBT without SHSTK", ibt_only, "ibt", "yes"},
      {"IBT without SHSTK", ibt_only, "shstk", "no"},
      {"x86 fields on AArch64", aarch64, "ibt", "n/a"},
      {"PAC without BTI", aarch64, "pac", "yes"},
      {"PAC without BTI", aarch64, "bti", "no"},
      {"one of three checked", fortified, "fortified", "1"},
      {"one of three checked", fortified, "fortifiable", "3"},
      {"stripped", dyn, "symbols", "no"},
  };
  for (const Case& c : cases) EXPECT_EQ(hardening_values(c.facts)[c.field], c.value) << c.what;
}

TEST(SummaryHardening, SearchPathsThatDependOnWhereTheUserIsAreRisky) {
  // Relative paths and those at or below a shared temporary directory are risky.
  for (const char* risky : {"", ".", "lib", "../lib", "/tmp", "/tmp/lib", "/var/tmp/x", "/dev/shm"}) {
    EXPECT_TRUE(is_risky_search_path(risky)) << risky;
  }
  // The match is by whole path component from the root: "/tmpfs" merely starts with the same
  // letters as "/tmp", and "/opt/tmp" has the component further down. Paths that start at $ORIGIN
  // depend on where the file lies, not on the current directory, even with ".." after it.
  for (const char* safe : {"$ORIGIN", "$ORIGIN/../lib", "${ORIGIN}/lib", "/usr/lib", "/tmpfs", "/opt/tmp"}) {
    EXPECT_FALSE(is_risky_search_path(safe)) << safe;
  }
}

// The fixtures are built hardened and unhardened (fixtures/elf/make_fixtures.sh);
// checksec --output=json agrees with every value here.
TEST(SummaryHardening, FixturesBuiltWithAndWithoutHardening) {
  struct Case {
    const char* fixture;
    // Holds only the fields worth checking for that fixture; fields left out here are not
    // compared.
    std::map<std::string, std::string> values;
  };
  const Case cases[] = {
      {"elf/hardening_full",
       {{"relro", "full"}, {"pie", "yes"}, {"nx", "yes"}, {"canary", "yes"}, {"fortify", "yes"},
        {"fortified", "2"}, {"fortifiable", "2"}, {"rpath", "no"}, {"runpath", "no"}, {"symbols", "yes"},
        {"wx_segments", "no"}}},
      {"elf/hardening_none",
       {{"relro", "none"}, {"pie", "no"}, {"nx", "no"}, {"canary", "no"}, {"fortify", "no"}, {"fortified", "0"},
        {"fortifiable", "2"}, {"rpath", "risky"}, {"runpath", "no"}, {"symbols", "yes"}}},
      {"elf/hardening_cet.o", {{"pie", "rel"}, {"ibt", "yes"}, {"shstk", "yes"}, {"fortified", "2"}}},
      {"elf/notes_aarch64_bti.o", {{"bti", "yes"}, {"pac", "yes"}, {"ibt", "n/a"}}},
  };
  for (const Case& c : cases) {
    ParsedElf parsed = parse_fixture_elf(c.fixture);
    // The failure is already recorded by parse_fixture_elf, so the loop goes on and still checks
    // the other fixtures.
    if (!parsed.view) continue;
    std::map<std::string, std::string> values = hardening_values(elf_hardening(*parsed.view));
    for (const auto& [field, value] : c.values) EXPECT_EQ(values[field], value) << c.fixture << " " << field;
  }
}

TEST(SummaryHardening, ReportShowsEachFieldWithItsEvidence) {
  ParsedElf parsed = parse_fixture_elf("elf/hardening_none");
  ASSERT_TRUE(parsed.view);
  StringSink sink;
  // Runs the path of the real report: the view gives the facts, the facts give fields, and the
  // fields are printed as aligned columns of name, verdict and evidence.
  append_hardening(sink, elf_hardening_fields(elf_hardening(*parsed.view)));
  const std::string text = sink.out();
  // The leading newline ties the match to the start of a line. The blanks are part of the
  // expectation: the name column is 11 wide for "fortifiable" plus two, and the verdict column 5
  // wide for "risky" plus two, so a longer field name or verdict shifts these three strings.
  EXPECT_NE(text.find("\nrpath        risky  /tmp/lib $ORIGIN/../lib\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nnx           no     PT_GNU_STACK RWX\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nfortifiable  2      unchecked: printf strcpy\n"), std::string::npos) << text;
}

// ---- Sizes ----

TEST(SummaryClaims, BytesAreClaimedOnce) {
  // Ranges are half-open, and claim returns how many bytes of the range nobody had claimed before.
  // The calls build on each other, so their order matters: after 10..20, claiming 15..25 adds only
  // 20..25, which is 5.
  ByteClaims claims;
  EXPECT_EQ(claims.claim(10, 20), 10u);
  EXPECT_EQ(claims.claim(15, 25), 5u);
  EXPECT_EQ(claims.claim(0, 5), 5u);
  EXPECT_EQ(claims.claim(0, 30), 10u);  // 5..10 and 25..30
  // The claim before this one filled the last gaps, so 0..30 is now fully taken and nothing inside
  // it is new.
  EXPECT_EQ(claims.claim(3, 28), 0u);
  EXPECT_EQ(claims.claim(30, 30), 0u);
  EXPECT_EQ(overlap(0, 10, 5, 20), 5u);
  // Ranges that only touch share no byte, since the end is not included.
  EXPECT_EQ(overlap(0, 10, 10, 20), 0u);
}

// Every level sums to its parent: each row of a level is the sum of the rows below it.
void expect_levels_sum_to_parents(const FileSizes& sizes, const std::string& what) {
  for (size_t level = 0; level < sizes.levels.size(); ++level) {
    // The row.parent values of this level are indexes into this list, so sums has to have the same
    // length and order.
    std::vector<ParentSize> parents = parent_sizes(sizes, level);
    std::vector<ParentSize> sums(parents.size());
    for (const SizeRow& row : sizes.levels[level].rows) {
      // Guards the index below. A fatal assertion leaves only this helper, not the test that
      // called it, so that test carries on with its next step.
      ASSERT_LT(row.parent, sums.size()) << what;
      sums[row.parent].file_size += row.file_size;
      sums[row.parent].memory_size += row.memory_size;
    }
    for (size_t i = 0; i < parents.size(); ++i) {
      // A parent with bytes but no rows below it fails here, because its sum stays zero. Bytes
      // that no section or symbol accounts for therefore need a row of their own, the unattributed
      // one.
      EXPECT_EQ(sums[i].file_size, parents[i].file_size) << what << " level " << level << " parent " << i;
      EXPECT_EQ(sums[i].memory_size, parents[i].memory_size) << what << " level " << level << " parent " << i;
    }
  }
}

TEST(SummarySizes, EveryLevelSumsToItsParent) {
  // Covers 32-bit and 64-bit, big-endian, relocatable, sectionless and damaged files, since the
  // sums must hold even when headers are missing or point outside the file.
  for (const char* fixture : {"elf/x86_64_pie", "elf/x86_64_object.o", "elf/x86_64_shared.so", "elf/i386_exe",
                              "elf/aarch64_exe", "elf/diff_old", "elf/notes_no_sections", "elf/damaged_truncated",
                              "elf/damaged_section_offset", "elf/relocs_relr_pie", "elf/mips_be_exe"}) {
    ParsedElf parsed = parse_fixture_elf(fixture);
    if (!parsed.view) continue;
    const FileSizes sizes = elf_sizes(*parsed.view);
    // The total is the real length of the file, not what its headers claim, which matters for the
    // truncated fixture.
    EXPECT_EQ(sizes.file_size, parsed.bytes.size()) << fixture;
    expect_levels_sum_to_parents(sizes, fixture);
  }
}

// Declared ahead because the tests below use it before its definition.
const SizeRow* row_named(const SizeLevel& level, const std::string& name);

// The compile units' code is a share of the sections it lies in, each source file's a
// share of its unit's; both levels sum to their parents like the others.
TEST(SummarySizes, CompileUnitsAndSourceFilesShareTheSectionsOfTheirCode) {
  for (const char* fixture : {"elf/debug_gcc_O2_dwarf5", "elf/debug_clang_O0_dwarf4", "elf/debug_mips_be"}) {
    ParsedElf parsed = parse_fixture_elf(fixture);
    ASSERT_TRUE(parsed.view) << fixture;
    const std::shared_ptr<const DwarfFiles> debug = DwarfFiles::make(elf_debug_input(*parsed.view));
    ASSERT_TRUE(debug) << fixture;
    // The plain sizes are kept apart because they are needed twice: to find the section spans, and
    // as the base to which the debug levels are added.
    const FileSizes plain = elf_sizes(*parsed.view);
    const FileSizes sizes = with_debug_levels(plain, elf_section_spans(*parsed.view, plain), debug->reader());
    // Segments, sections, units and source files. Level 2 holds compile units here, whereas in the
    // result of elf_sizes alone it holds symbols, so an index into the levels depends on which of
    // the two results is at hand.
    ASSERT_EQ(sizes.levels.size(), 4u) << fixture;
    EXPECT_EQ(sizes.levels[2].kind, "compile unit");
    EXPECT_EQ(sizes.levels[3].kind, "source file");
    expect_levels_sum_to_parents(sizes, fixture);
    const SizeRow* text = row_named(sizes.levels[SECTION_LEVEL], ".text");
    const SizeRow* unit = row_named(sizes.levels[2], "debug_sample.c");
    ASSERT_TRUE(text && unit) << fixture;
    // The one unit's line table covers the code of the program.
    EXPECT_EQ(unit->memory_size, text->memory_size) << fixture;
    EXPECT_EQ(unit->file_size, text->file_size) << fixture;
    // A unit's parent is an index into the rows of the section level, not into the level's names
    // or the file's section headers.
    EXPECT_EQ(sizes.levels[SECTION_LEVEL].rows[unit->parent].name, ".text") << fixture;
  }
}

TEST(SummarySizes, MachoLevelsSumToTheirParentsAndSymbolsRunToTheNextOne) {
  for (const char* fixture : {"exe_x86_64", "exe_arm64", "libtessel.dylib", "obj_x86_64.o", "obj_arm64.o",
                              "dsym_x86_64", "exe_objc_stabs", "kext_x86_64", "be32", "obj_i386.o"}) {
    // Only the thin fixtures are listed, as parse_thin takes a single Mach-O file.
    std::vector<uint8_t> bytes = read_fixture(std::string("macho/") + fixture);
    const FileSizes sizes = macho_sizes(*testing::parse_thin(bytes));
    EXPECT_EQ(sizes.file_size, bytes.size()) << fixture;
    expect_levels_sum_to_parents(sizes, fixture);
  }
  // llvm-nm -n: _helper at 0x1000005e0, _main at 0x1000005f0, __text 43 bytes from
  // 0x1000005e0; __mh_execute_header lies before __text and takes none of it.
  std::vector<uint8_t> bytes = read_fixture("macho/exe_x86_64");
  const FileSizes sizes = macho_sizes(*testing::parse_thin(bytes));
  ASSERT_EQ(sizes.levels.size(), 3u);
  // A symbol runs to the next one or to the end of its section: 0x1000005f0 - 0x1000005e0 = 16
  // bytes for _helper, and the remaining 43 - 16 = 27 for _main.
  EXPECT_EQ(row_named(sizes.levels[2], "_helper")->file_size, 16u);
  EXPECT_EQ(row_named(sizes.levels[2], "_main")->file_size, 27u);
  EXPECT_EQ(row_named(sizes.levels[2], "__mh_execute_header"), nullptr);
  // The segment only reserves addresses, so it must not swell the memory total.
  EXPECT_EQ(row_named(sizes.levels[0], "__PAGEZERO")->memory_size, 0u);
  EXPECT_EQ(row_named(sizes.levels[1], "__unwind_info")->file_size, 4152u);
}

// Returns the first row of that name, or null if there is none. Unattributed rows are passed over,
// so a symbol or section is never confused with a remainder. The pointer leads into the level's
// own rows: the FileSizes must outlive it, so do not pass a level of a temporary.
const SizeRow* row_named(const SizeLevel& level, const std::string& name) {
  for (const SizeRow& row : level.rows) {
    if (row.name == name && !row.unattributed) return &row;
  }
  return nullptr;
}

// The figures of readelf -lW, size -A and nm -S for fixtures/elf/diff_old.
TEST(SummarySizes, SharesAreThoseOfTheHeadersAndSymbols) {
  ParsedElf parsed = parse_fixture_elf("elf/diff_old");
  ASSERT_TRUE(parsed.view);
  const FileSizes sizes = elf_sizes(*parsed.view);
  ASSERT_EQ(sizes.levels.size(), 3u);
  // Only PT_LOAD counts towards memory; the other segments mostly describe parts of a load and
  // would be counted twice.
  uint64_t loaded_memory = 0;
  for (const ElfProgramHeader& segment : parsed.view->program_headers) {
    if (segment.type == PT_LOAD) loaded_memory += segment.memsz;
  }
  EXPECT_EQ(sizes.memory_size, loaded_memory);
  struct Expected {
    size_t level;
    std::string name;
    uint64_t file_size;
    uint64_t memory_size;
  };
  // Level 1 holds sections and level 2 symbols. Zero-fill has memory but no file bytes (.bss, 0
  // and 8), debug data has file bytes but no memory (.debug_info, 465 and 0).
  const Expected cases[] = {
      {1, ".text", 316, 316},   {1, ".bss", 0, 8},      {1, ".data", 288, 288}, {1, ".debug_info", 465, 0},
      {2, "table", 256, 256},   {2, "copy_name", 44, 44}, {2, "main", 23, 23},  {2, "completed.0", 0, 1},
  };
  for (const Expected& c : cases) {
    const SizeRow* row = row_named(sizes.levels[c.level], c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->file_size, c.file_size) << c.name;
    EXPECT_EQ(row->memory_size, c.memory_size) << c.name;
  }
  const SizeRow* debug = row_named(sizes.levels[1], ".debug_info");
  // Debug data lies in no segment, so its parent at the top level is the unattributed row.
  EXPECT_TRUE(sizes.levels[0].rows[debug->parent].unattributed);
}

TEST(SummarySizes, SymbolsAreShownLargestFirstAndEveryTableEndsWithItsTotal) {
  ParsedElf parsed = parse_fixture_elf("elf/diff_old");
  ASSERT_TRUE(parsed.view);
  StringSink sink;
  append_sizes(sink, elf_sizes(*parsed.view));
  const std::vector<std::string> lines = lines_of(sink.out());
  // Finds the heading of the symbol table; the two lines after it are its first rows.
  auto symbols = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Symbol "); });
  ASSERT_NE(symbols, lines.end());
  // The fields are name, section, file size and memory size. The unattributed .text row checked
  // below has 215 bytes, more than copy_name's 44, yet it does not come between these two:
  // remainders are not ranked among the symbols. Of the 316 bytes of .text, 316 - 215 = 101 thus
  // belong to symbols.
  EXPECT_EQ(fields_of(*(symbols + 1)), (std::vector<std::string>{"table", ".data", "256", "256"}));
  EXPECT_EQ(fields_of(*(symbols + 2)), (std::vector<std::string>{"copy_name", ".text", "44", "44"}));
  EXPECT_EQ(fields_of(lines.back()), (std::vector<std::string>{"total", dec(parsed.bytes.size()),
                                                               dec(elf_sizes(*parsed.view).memory_size)}));
  EXPECT_NE(sink.out().find("\nunattributed    .text                           215      215\n"), std::string::npos);
}

// ---- The summary directory ----

TEST(SummaryTree, EveryElfAndMachoTreeEndsWithItsSummary) {
  ParsedElf elf = parse_fixture_elf("elf/x86_64_pie");
  ASSERT_TRUE(elf.view);
  UnsupportedItems unsupported;
  // Builds the whole tree, not just the summary, so the test also shows that the directory is
  // attached where users look for it.
  Node elf_root = dir_node("pie", build_elf_tree(elf.view, unsupported));
  // The tables, then what the file names of its making (here the compiler of .comment).
  EXPECT_EQ(child_names(child_at(elf_root, {"summary"})),
            (std::vector<std::string>{"hardening", "sections", "segments", "sizes", "sizes.svg", "provenance"}));
  // A heading plus one line for each section header.
  const std::vector<std::string> sections = lines_of(contents_of(child_at(elf_root, {"summary", "sections"})));
  EXPECT_EQ(sections.size(), elf.view->sections.size() + 1);

  testing::MountedMacho macho = testing::mount_thin("exe_x86_64");
  EXPECT_EQ(child_names(child_at(macho.root, {"summary"})),
            (std::vector<std::string>{"hardening", "sections", "segments", "sizes", "sizes.svg", "provenance"}));
  const std::string segments = contents_of(child_at(macho.root, {"summary", "segments"}));
  // Without this check the loop below would pass without testing anything if no __TEXT line were
  // printed.
  EXPECT_NE(segments.find("__TEXT"), std::string::npos);
  for (const std::string& line : lines_of(segments)) {
    std::vector<std::string> fields = fields_of(line);
    // The size test keeps the index valid on short lines, and the name test skips the heading and
    // the other segments.
    if (fields.size() > 1 && fields[1] == "__TEXT") {
      EXPECT_EQ(fields[6], "r-x") << line;
      EXPECT_EQ(fields[7], "r-x") << line;
      // From the tenth field on, each field is a section name, so the comparison fixes both the
      // sections of the segment and their order.
      EXPECT_EQ(std::vector<std::string>(fields.begin() + 9, fields.end()),
                (std::vector<std::string>{"__text", "__stubs", "__stub_helper", "__cstring", "__unwind_info",
                                          "__eh_frame"}));
    }
  }
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// The Mach-O counterpart of hardening_values, except that it starts from a fixture name below
// macho/. The result holds its own strings, so it does not depend on the bytes read here.
std::map<std::string, std::string> macho_hardening_values(const std::string& fixture) {
  std::vector<uint8_t> bytes = read_fixture("macho/" + fixture);
  std::map<std::string, std::string> values;
  for (const HardeningField& field : macho_hardening_fields(macho_hardening(*testing::parse_thin(bytes)))) {
    values[field.name] = field.value;
  }
  return values;
}

// The code slots' own text in the tree says which page differs (page 0 of exe_arm64,
// whose header was changed after ld64.lld signed it).
TEST(SummaryHardening, MachoFieldsComeFromHeaderFlagsAndTheCodeSignature) {
  struct Case {
    const char* fixture;
    std::map<std::string, std::string> values;
  };
  // An unsigned file has "n/a" for page_hashes, as there are no hashes to compare, and a library
  // has "n/a" for pie, which applies to executables only.
  const Case cases[] = {
      {"exe_arm64",
       {{"pie", "yes"}, {"code_signature", "adhoc"}, {"page_hashes", "differ"}, {"hardened_runtime", "no"},
        {"pac", "no"}, {"encrypted", "no"}, {"allow_stack_exec", "no"}}},
      {"exe_x86_64", {{"pie", "yes"}, {"code_signature", "no"}, {"page_hashes", "n/a"}, {"symbols", "yes"}}},
      {"libtessel.dylib", {{"pie", "n/a"}, {"restrict", "no"}}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> values = macho_hardening_values(c.fixture);
    for (const auto& [field, value] : c.values) EXPECT_EQ(values[field], value) << c.fixture << " " << field;
  }
  std::vector<uint8_t> bytes = read_fixture("macho/exe_arm64");
  const MachoHardening facts = macho_hardening(*testing::parse_thin(bytes));
  // Stops here if there is no signature, since the next lines dereference it.
  ASSERT_TRUE(facts.signature);
  EXPECT_EQ(facts.signature->pages, 13u);
  // One page of the 13 does not match its stored hash, and that alone makes the page_hashes
  // verdict above "differ".
  EXPECT_EQ(facts.signature->pages_matching, 12u);
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// "attr="value"" of an SVG element's text.
std::string attribute(const std::string& element, const std::string& name) {
  // The leading blank and the closing =" make the name match as a whole: a search for "width" does
  // not stop at "stroke-width". A missing attribute gives an empty string, on which the number
  // conversions in the test below throw, so it cannot pass as zero.
  const std::string key = " " + name + "=\"";
  const size_t start = element.find(key);
  if (start == std::string::npos) return "";
  const size_t value = start + key.size();
  return element.substr(value, element.find('"', value) - value);
}

// The treemap's boxes against the `sizes` text of the same file: every row with bytes
// in the file is one box whose area is its share of the picture, and the boxes of each
// level tile the picture.
TEST(SummarySizesSvg, BoxAreasAreTheFileSizesOfTheSizesRows) {
  ParsedElf parsed = parse_fixture_elf("elf/diff_old");
  ASSERT_TRUE(parsed.view);
  UnsupportedItems unsupported;
  Node root = dir_node("diff_old", build_elf_tree(parsed.view, unsupported));
  // Both texts come from the same tree, so any difference lies in how the two are produced and not
  // in their input.
  const std::string sizes = contents_of(child_at(root, {"summary", "sizes"}));
  const std::string svg = contents_of(child_at(root, {"summary", "sizes.svg"}));
  ASSERT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  ASSERT_TRUE(svg.ends_with("</svg>\n"));

  // (level, label) -> bytes, from the tables of `sizes`; labels as the picture names them.
  std::map<std::pair<int, std::string>, double> expected;
  // Each table heading raises the level, so the first one, Segment, makes it 0.
  int level = -1;
  for (const std::string& line : lines_of(sizes)) {
    std::vector<std::string> fields = fields_of(line);
    // The picture draws segments, sections and symbols; the debug levels come after them.
    if (!fields.empty() && fields[0] == "Compile") break;
    // Drops blank lines, the lines before the tables and each table's total, which has no box.
    if (fields.empty() || fields[0] == "file" || fields[0] == "memory" || fields[0] == "total") continue;
    if (fields[0] == "Segment" || fields[0] == "Section" || fields[0] == "Symbol") {
      ++level;
      continue;
    }
    std::string label = fields[0];
    // Below the top level there is one remainder for each parent, and the parent's name stands in
    // the next column: "unattributed .text 215 215" becomes "unattributed:.text". At level 0 there
    // is no such column.
    if (label == "unattributed" && level > 0) label += ":" + fields[1];
    // Counted from the end, because segment rows have no parent column. The last two fields are
    // file size and memory size, so this takes the file size.
    const double bytes = std::stod(fields[fields.size() - 2]);
    // Rows without file bytes, such as .bss, have no box and are left out. Rows of one level that
    // share a label are added together, as the boxes are below.
    if (bytes > 0) expected[{level, label}] += bytes;
  }
  ASSERT_EQ(level, 2);

  // The picture is 1200 by 800, or 960000 square pixels, shared among the bytes of the file.
  // Dividing a box's area by this gives back its bytes.
  const double pixels_per_byte = 1200.0 * 800.0 / static_cast<double>(parsed.bytes.size());
  std::map<std::pair<int, std::string>, double> drawn;
  std::map<int, double> level_area;
  for (size_t at = svg.find("<rect "); at != std::string::npos; at = svg.find("<rect ", at + 1)) {
    // Takes the element up to its closing tag, because the label stands in a title nested inside
    // the rect.
    const std::string element = svg.substr(at, svg.find("</rect>", at) - at);
    const int rect_level = std::stoi(attribute(element, "data-level"));
    const double area = std::stod(attribute(element, "width")) * std::stod(attribute(element, "height"));
    // The 7 is the length of "<title>", so this is where the label starts; it ends before the " ("
    // that follows it.
    const size_t title = element.find("<title>") + 7;
    const std::string label = element.substr(title, element.find(" (", title) - title);
    drawn[{rect_level, label}] += area / pixels_per_byte;
    level_area[rect_level] += area;
  }
  // Equal counts, together with the lookup of each expected key below, prove that both sets of
  // labels are the same, with no extra box drawn.
  ASSERT_EQ(drawn.size(), expected.size());
  for (const auto& [key, bytes] : expected) {
    ASSERT_TRUE(drawn.contains(key)) << key.first << " " << key.second;
    // The slack covers coordinates that went through decimal text: for the 256 bytes of "table" it
    // is 0.05 + 0.00256, far less than one byte.
    EXPECT_NEAR(drawn[key], bytes, 0.05 + bytes * 1e-5) << key.first << " " << key.second;
  }
  // Each level fills the whole picture, because unattributed bytes have boxes too.
  for (const auto& [rect_level, area] : level_area) EXPECT_NEAR(area, 1200.0 * 800.0, 1.0) << rect_level;
}

TEST(SummaryTreemap, BoxesTileTheirBoxWithTheGivenAreas) {
  // The areas add up to 1000, exactly the 40 by 25 of the box they are laid into; without that
  // they could not fill it. The zero at the end checks that an empty item still gets a box and
  // keeps its index.
  const std::vector<double> areas = {600, 300, 60, 30, 10, 0};
  const std::vector<Box> boxes = squarify(areas, Box{10, 20, 40, 25});
  ASSERT_EQ(boxes.size(), areas.size());
  for (size_t i = 0; i < areas.size(); ++i) {
    EXPECT_NEAR(boxes[i].width * boxes[i].height, areas[i], 1e-9) << i;
    EXPECT_GE(boxes[i].x, 10 - 1e-9);
    EXPECT_GE(boxes[i].y, 20 - 1e-9);
    // The right edge is 10 + 40 = 50 and the lower edge 20 + 25 = 45. Being inside, having the
    // right areas and not overlapping together mean that the boxes tile the whole.
    EXPECT_LE(boxes[i].x + boxes[i].width, 50 + 1e-9);
    EXPECT_LE(boxes[i].y + boxes[i].height, 45 + 1e-9);
  }
  // Both loops stop before the last box, whose area is zero and which therefore cannot cover
  // anything.
  for (size_t i = 0; i + 1 < areas.size(); ++i) {
    for (size_t k = i + 1; k + 1 < areas.size(); ++k) {
      const double overlap_x = std::min(boxes[i].x + boxes[i].width, boxes[k].x + boxes[k].width) -
                               std::max(boxes[i].x, boxes[k].x);
      const double overlap_y = std::min(boxes[i].y + boxes[i].height, boxes[k].y + boxes[k].height) -
                               std::max(boxes[i].y, boxes[k].y);
      // Two boxes overlap only if they share an extent in both directions. Neighbours that share
      // an edge have an extent of about zero in one of them and pass.
      EXPECT_FALSE(overlap_x > 1e-9 && overlap_y > 1e-9) << i << " and " << k << " overlap";
    }
  }
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// What the index and `tessel diff` start from: one decoded file per thin file, each
// universal slice named as its directory in the tree.
TEST(SummaryDecodedFiles, UniversalSlicesAreVisitedByTheirTreeNames) {
  std::vector<std::string> paths;
  const std::vector<uint8_t> universal = read_fixture("macho/universal");
  // The callback gets the path and the decoded file; only the path is kept, as a copy, for the
  // comparison after the visit.
  visit_decoded_files("u", universal, [&](const std::string& path, DecodedFile file) {
    EXPECT_TRUE(std::holds_alternative<const MachoView*>(file)) << path;
    paths.push_back(path);
  });
  // A slice is named by the given name with its directory in brackets, in the order of the
  // universal file.
  EXPECT_EQ(paths, (std::vector<std::string>{"u[00 X86_64]", "u[01 ARM64]"}));
  // The callbacks append to the same list, so it is emptied before each further visit.
  paths.clear();
  const std::vector<uint8_t> elf = read_fixture("elf/x86_64_pie");
  visit_decoded_files("pie", elf, [&](const std::string& path, DecodedFile) { paths.push_back(path); });
  // A file that is not a container is visited once, under the name it was given, with no brackets.
  EXPECT_EQ(paths, std::vector<std::string>{"pie"});
  paths.clear();
  const std::vector<uint8_t> archive = read_fixture("archive/gnu.a");
  visit_decoded_files("gnu.a", archive, [&](const std::string& path, DecodedFile) { paths.push_back(path); });
  // An archive leads to no visit at all: neither it nor its members are handed to the callback.
  EXPECT_TRUE(paths.empty());
}

}  // namespace
}  // namespace tessel
