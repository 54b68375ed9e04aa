// Split DWARF (skeleton units whose entries lie in .dwo files or a .dwp package) and type
// units (.debug_types, type units of .debug_info): found, matched and named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/plan_options.hpp"
#include "debugfile/debug_file.hpp"
#include "dwarf/read/skeleton_units.hpp"
#include "planner/planner.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::planned_child_at;
using testing::contents_of;
using testing::fixture_path;
using testing::read_fixture;
using testing::ScratchDir;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

TEST(SplitUnitCandidates, FollowTheCompilationDirectoryThenTheFileThenTheDebugDirectories) {
  struct Case {
    std::string dwo_name;
    std::string compilation_dir;
    Paths expected;
  };
  const Paths directories = {"/opt/debug"};
  const std::vector<Case> cases = {
      {"a.dwo", "/build", {"/build/a.dwo", "/usr/bin/a.dwo", "/opt/debug/a.dwo"}},
      // A relative compilation directory is the file's directory's.
      {"a.dwo", ".", {"/usr/bin/a.dwo", "/opt/debug/a.dwo"}},
      {"obj/a.dwo", "../src",
       {"/usr/src/obj/a.dwo", "/usr/bin/obj/a.dwo", "/opt/debug/obj/a.dwo", "/usr/bin/a.dwo", "/opt/debug/a.dwo"}},
      // An absolute name is the one place.
      {"/build/obj/../a.dwo", "/elsewhere", {"/build/a.dwo"}},
      {"", "/build", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwo_name + " in " + c.compilation_dir);
    EXPECT_EQ(dwo_candidates("/usr/bin/prog", c.dwo_name, c.compilation_dir, directories), c.expected);
  }
  EXPECT_EQ(dwp_candidates("/usr/bin/prog", {"/opt/debug", "/usr/lib/debug"}),
            (Paths{"/usr/bin/prog.dwp", "/opt/debug/usr/bin/prog.dwp", "/usr/lib/debug/usr/bin/prog.dwp"}));
  EXPECT_EQ(path_from_file_directory("/usr/bin/sub/a.dwo", "/usr/bin/prog"), "<the file's directory>/sub/a.dwo");
  EXPECT_EQ(path_from_file_directory("/usr/binx/a.dwo", "/usr/bin/prog"), "/usr/binx/a.dwo");
}

// A unit header of `length` bytes after its length field (DWARF64 when asked), with its
// version and, from version 5, its unit type; the rest zero.
std::vector<uint8_t> unit_header(uint32_t length, uint16_t version, uint8_t unit_type, bool dwarf64 = false) {
  std::vector<uint8_t> bytes;
  auto put = [&bytes](uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  if (dwarf64) put(0xffffffff, 4);
  put(length, dwarf64 ? 8 : 4);
  const size_t body = bytes.size();
  put(version, 2);
  if (version >= 5) put(unit_type, 1);
  bytes.resize(body + length);
  return bytes;
}

TEST(SkeletonUnits, AreCountedFromTheUnitHeaders) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> units;
    bool has_address_section;
    uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"DWARF 5 skeletons among compile units",
       {unit_header(0x2d, 5, 4), unit_header(0x40, 5, 1), unit_header(0x2d, 5, 4, true)}, false, 2},
      {"split compile units are no skeletons", {unit_header(0x30, 5, 5)}, true, 0},
      {"DWARF 4 units are GNU skeletons only beside .debug_addr", {unit_header(0x20, 4, 0), unit_header(0x20, 4, 0)},
       true, 2},
      {"DWARF 4 units without .debug_addr", {unit_header(0x20, 4, 0)}, false, 0},
      {"a reserved length ends the count", {unit_header(0x2d, 5, 4), {0xf0, 0xff, 0xff, 0xff, 5, 0, 4}}, false, 1},
      {"a unit past the section ends the count", {unit_header(0x2d, 5, 4), {0x80, 0, 0, 0, 5, 0, 4}}, false, 1},
      {"a header cut short", {{0x2d, 0, 0}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> section;
    for (const std::vector<uint8_t>& unit : c.units) section.insert(section.end(), unit.begin(), unit.end());
    EXPECT_EQ(count_skeleton_units(ByteReader(section, false), c.has_address_section), c.expected);
  }
}

// A copy of a fixture program and the files of its split units in a scratch directory,
// planned from there as the command plans a file.
class SplitProgram {
 public:
  SplitProgram(const std::string& fixture, const Paths& beside)
      : program_(scratch_.path() + "/" + fixture), bytes_(read_fixture("elf/" + fixture)) {
    fs::copy_file(fixture_path("elf/" + fixture), program_);
    for (const std::string& name : beside) put(name, read_fixture("elf/" + name));
  }

  void put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(scratch_.path() + "/" + name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void remove(const std::string& name) const { fs::remove(scratch_.path() + "/" + name); }

  Node plan() const {
    PlanOptions options;
    options.file_path = program_;
    return plan_bytes(bytes_, program_, options);
  }

 private:
  ScratchDir scratch_;
  std::string program_;
  // What the planned tree reads, as long as it is read.
  std::vector<uint8_t> bytes_;
};

const std::vector<std::string> GCC_UNITS = {"02 Section Headers", "07 .debug_info", "units"};

std::string split_text(const Node& root, const std::string& unit, const std::string& file) {
  std::vector<std::string> path = GCC_UNITS;
  path.insert(path.end(), {unit, "split_unit", file});
  return contents_of(planned_child_at(root, path));
}

std::string listing(const Node& root) {
  return contents_of(child_at(root, {"02 Section Headers", "02 .text", "disasm.s"}));
}

TEST(SplitUnits, AreFoundBesideTheProgramAndGiveItsListingTheirInlinedCalls) {
  const SplitProgram program("split_gcc", {"split_gcc_main.dwo", "split_gcc_helper.dwo"});
  const Node root = program.plan();
  EXPECT_EQ(split_text(root, "0 split_gcc_main.dwo", "split_file"),
            "dwo name:   split_gcc_main.dwo\ncomp dir:   .\ndwo id:     0xfe6467428d61cd46\n"
            "found:      <the file's directory>/split_gcc_main.dwo\n");
  // The split unit's addresses are the skeleton's .debug_addr entries: scale is at its
  // symbol's address, 0x401020.
  EXPECT_EQ(split_text(root, "1 split_gcc_helper.dwo", "functions"),
            "scale [0x401020, 0x401028) declared at ./split_helper.c:9\n");
  const std::string entries = split_text(root, "0 split_gcc_main.dwo", "entries.human_readable");
  EXPECT_NE(entries.find("DW_AT_decl_file          DW_FORM_data1        0x1 \"./split_main.c\""), std::string::npos);
  // Range list offsets count from the skeleton's base address (LLVM 16 takes the split
  // unit's own, which it has not).
  EXPECT_NE(entries.find("DW_AT_ranges             DW_FORM_rnglistx     0x0 [0x401000, 0x401000) [0x401001, 0x40101a)"),
            std::string::npos)
      << entries;
  EXPECT_NE(listing(root).find("; ./split_main.c:3:43 (twice)\n; inlined into _start at ./split_main.c:10:40\n"),
            std::string::npos)
      << listing(root);
}

TEST(SplitUnits, NotFoundOrOfAnotherBuildAreNamedAndTheListingKeepsItsLines) {
  const SplitProgram program("split_gcc", {"split_gcc_helper.dwo"});
  // The main unit's .dwo holds the other unit.
  program.put("split_gcc_main.dwo", read_fixture("elf/split_gcc_helper.dwo"));
  Node root = program.plan();
  EXPECT_EQ(split_text(root, "0 split_gcc_main.dwo", "split_file"),
            "dwo name:   split_gcc_main.dwo\ncomp dir:   .\ndwo id:     0xfe6467428d61cd46\n"
            "found:      no, looked for the package beside the file and under /usr/lib/debug, then in the "
            "compilation directory, beside the file and in /usr/lib/debug\n"
            "mismatch:   <the file's directory>/split_gcc_main.dwo: has no split unit of DWO ID 0xfe6467428d61cd46\n");
  std::vector<std::string> unit = GCC_UNITS;
  unit.insert(unit.end(), {"0 split_gcc_main.dwo", "split_unit"});
  const std::vector<Node> files = testing::planned_children(planned_child_at(root, unit));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "split_file");
  // Lines still come from the skeleton's line table; the inlined call is not known.
  EXPECT_NE(listing(root).find("; ./split_main.c:3:43\n"), std::string::npos) << listing(root);
  EXPECT_EQ(listing(root).find("inlined into"), std::string::npos);

  program.put("split_gcc_main.dwo", {'n', 'o', 't', ' ', 'e', 'l', 'f'});
  root = program.plan();
  EXPECT_NE(split_text(root, "0 split_gcc_main.dwo", "split_file")
                .find("mismatch:   <the file's directory>/split_gcc_main.dwo: holds no split units\n"),
            std::string::npos);
}

TEST(SplitUnits, ComeFromThePackageWithTheirTypeUnits) {
  const SplitProgram program("split_clang4", {"split_clang4.dwp"});
  const Node root = program.plan();
  const std::vector<std::string> unit = {"02 Section Headers", "07 .debug_info", "units", "0 split_clang4.dwo",
                                         "split_unit"};
  std::vector<std::string> path = unit;
  path.push_back("split_file");
  EXPECT_NE(contents_of(planned_child_at(root, path)).find("found:      <the file's directory>/split_clang4.dwp\n"),
            std::string::npos);
  path.back() = "entries.human_readable";
  // Version 4 type units of the package's .debug_types.dwo, named by signature.
  const std::string entries = contents_of(planned_child_at(root, path));
  EXPECT_NE(entries.find("DW_AT_signature          DW_FORM_ref_sig8     0xc47fde95e7f1db05 \"Point\""),
            std::string::npos)
      << entries;
  EXPECT_NE(entries.find("\"const Box &\""), std::string::npos);
}

// A damaged split file ends its texts with error rows where it stops being readable; it
// never stops the program's own texts.
TEST(SplitUnits, DamagedSplitFilesEndWithErrors) {
  const std::vector<uint8_t> good = read_fixture("elf/split_gcc_main.dwo");
  struct Damage {
    const char* what;
    size_t keep;
  };
  for (const Damage& damage : {Damage{"cut inside the section headers", good.size() - 20},
                               Damage{"cut after the header", 64}, Damage{"cut inside the units", 0x60}}) {
    SCOPED_TRACE(damage.what);
    const SplitProgram program("split_gcc", {"split_gcc_helper.dwo"});
    program.put("split_gcc_main.dwo", std::vector<uint8_t>(good.begin(), good.begin() + damage.keep));
    const Node root = program.plan();
    EXPECT_NE(split_text(root, "0 split_gcc_main.dwo", "split_file").find("found:      no"), std::string::npos);
    EXPECT_NE(listing(root).find("; ./split_helper.c:11:17 (scale)"), std::string::npos);
  }
  // The unit entry's abbreviation code (past the 20 bytes of the unit's header at the
  // section's start, 0x40) names no abbreviation: the unit is found by its header, and
  // its entries stop at once.
  std::vector<uint8_t> damaged = good;
  damaged[0x54] = 0x7f;
  const SplitProgram program("split_gcc", {"split_gcc_helper.dwo"});
  program.put("split_gcc_main.dwo", damaged);
  const Node root = program.plan();
  EXPECT_NE(split_text(root, "0 split_gcc_main.dwo", "split_file").find("found:      <the file's directory>"),
            std::string::npos);
  const std::string error =
      "error: DWARF unit at offset 0x00000000 contains invalid abbreviation 127 at offset 0x00000015, valid "
      "abbreviations are 1-14\n";
  EXPECT_EQ(split_text(root, "0 split_gcc_main.dwo", "entries.human_readable"), error);
  EXPECT_EQ(split_text(root, "0 split_gcc_main.dwo", "functions"), error);
  EXPECT_NE(listing(root).find("; ./split_helper.c:11:17 (scale)"), std::string::npos);
}

// Each unit's macros and string offsets lie in its contribution to the package's
// sections: the second unit's indexes name its own strings.
TEST(SplitUnits, MacrosOfAPackageTakeTheirUnitsStrings) {
  const std::vector<uint8_t> bytes = read_fixture("elf/split_macros.dwp");
  const Node root = plan_bytes(bytes, "split_macros.dwp", PlanOptions{});
  const std::string macros = contents_of(child_at(root, {"02 Section Headers", "02 .debug_macro.dwo", "macros"}));
  EXPECT_NE(macros.find("    0x0000000a: DW_MACRO_define_strx line 2 \"ANSWER 42\" (strx 0x5)\n"), std::string::npos)
      << macros;
  EXPECT_NE(macros.find("  0x00000044: DW_MACRO_define_strx line 0 \"PACKED 2\" (strx 0x10)\n"), std::string::npos)
      << macros;
  EXPECT_EQ(macros.find("no string"), std::string::npos);
}

TEST(TypeUnits, AreNamedByTheirTypeAndSignaturesByTheTypeTheyName) {
  struct Case {
    const char* fixture;
    std::vector<std::string> entries;
    const char* expected;
  };
  const std::vector<Case> cases = {
      // One program's .debug_info holds the type units and the unit that uses them.
      {"types_dwarf5",
       {"02 Section Headers", "06 .debug_info", "units", "2 types.cpp", "entries.human_readable"},
       "DW_AT_signature          DW_FORM_ref_sig8     0xc47fde95e7f1db05 \"Point\""},
      {"types_dwarf5",
       {"02 Section Headers", "06 .debug_info", "units", "0 Box", "header"},
       "type_name:     \"Box\""},
      // In an object, each type unit has its own section, read apart from the others.
      {"types_dwarf4.o",
       {"02 Section Headers", "04 .debug_types", "units", "0 Box", "entries.human_readable"},
       "\"<type 0xc47fde95e7f1db05>\""},
      {"types_dwarf4.o",
       {"02 Section Headers", "07 .debug_types", "units", "0 Point", "header"},
       "signature:     0xc47fde95e7f1db05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture + (" " + c.entries[3]));
    const std::vector<uint8_t> bytes = read_fixture(std::string("elf/") + c.fixture);
    const Node root = plan_bytes(bytes, c.fixture, PlanOptions{});
    const std::string text = contents_of(planned_child_at(root, c.entries));
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tessel
