/*
 * Checks the text that the ELF tree gives for the dynamic array and for the symbol version
 * sections. The fixture tests call `plan`, which reads and parses a file, may alter the parsed
 * view, and builds the tree; `text_of` and `segment_text` then pick one text out of it to compare.
 * The chain tests skip the files and hand crafted records straight to the version walker. The last
 * part expands the same lists of constants before and after `<elf.h>` and compares the two
 * results, so the place of that include is part of the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "elf/tree/elf_tree.hpp"
#include "elf/text/dynamic_text.hpp"
#include "elf/read/dynamic.hpp"
#include "elf_test_support.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::children_of;
using testing::contents_of;
using testing::read_fixture;

// A failed parse is reported but does not end the test: fatal gtest assertions need a function
// that returns void. The caller then goes on with an empty view, so further failures of the same
// test may only follow from this one.
ElfView parse_fixture(const std::vector<uint8_t>& bytes) {
  auto parsed = testing::parse_elf_file(bytes);
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? *parsed : ElfView{};
}

// What one planning run leaves behind. The bytes are declared before the tree, so they are
// destroyed after it, and moving a `Planned` keeps the vector's buffer where it is. Anything in
// the tree that points into the bytes thus stays valid; keep both the order and the bytes when
// changing this.
struct Planned {
  std::vector<uint8_t> bytes;
  Node root;
  // Filled by `build_elf_tree` through a reference, so it is complete once `plan` returns, before
  // a test asks for any contents.
  UnsupportedItems unsupported;
};

// `damage` edits the parsed view, not the bytes. A test can so spoil one header field, such as an
// entry size, while the rest of the file stays intact and no extra fixture is needed.
Planned plan(const std::string& fixture, const std::function<void(ElfView&)>& damage = {}) {
  Planned planned;
  planned.bytes = read_fixture(fixture);
  ElfView elf = parse_fixture(planned.bytes);
  // The default is an empty `std::function`, and calling one throws, hence the check. The edit has
  // to come here because the tree gets the view as const.
  if (damage) damage(elf);
  planned.root = dir_node(fixture, build_elf_tree(std::make_shared<const ElfView>(std::move(elf)),
                                                  planned.unsupported));
  return planned;
}

// `section` is the directory name with its index in front, and the index is padded to a width that
// varies between fixtures: "05 .gnu.version" in one file, "3 .gnu.version" in the small crafted
// one.
std::string text_of(const Planned& planned, const std::string& section, const std::string& file) {
  return contents_of(child_at(planned.root, {"02 Section Headers", section, file}));
}

// ---- Texts of the fixtures, each row checked by hand against `readelf -dW` / `readelf -VW` ----

struct FixtureTextCase {
  // The first three fields are the path to one text: the fixture, the section's directory and the
  // file in it.
  const char* fixture;
  const char* section;
  const char* file;
  // The complete text. The last row carries no newline, so a stray one at the end fails the
  // comparison.
  std::string text;
};

// Each parameter is planned on its own, so no case sees the state of another.
class FixtureTexts : public ::testing::TestWithParam<FixtureTextCase> {};

TEST_P(FixtureTexts, MatchRowsCheckedAgainstReadelf) {
  const FixtureTextCase& c = GetParam();
  EXPECT_EQ(text_of(plan(c.fixture), c.section, c.file), c.text);
}

// Offsets in the version texts can be checked by adding record sizes. A definition takes 20 bytes
// and its aux record 8, so the one at 0x38 has its name at 0x38 + 0x14 = 0x4c and its parent at
// 0x4c + 8 = 0x54. In the symbol rows, "2h" is index 2 with the hidden bit set: `scale` has the
// hidden VERS_1.0 and, at row 10, the default VERS_2.0. The names come from the other version
// sections: index 2 of `elf/x86_64_pie` is GLIBC_2.34 because its .gnu.version_r says so.
INSTANTIATE_TEST_SUITE_P(
    Dynver, FixtureTexts,
    ::testing::Values(
        FixtureTextCase{"elf/dynver_versioned.so", "17 .dynamic", "dynamic.human_readable",
                        "   Num: Tag                  Value\n"
                        "     0: SONAME               libdynver.so.1\n"
                        "     1: RUNPATH              /opt/dynver/lib\n"
                        "     2: INIT                 0x1000\n"
                        "     3: FINI                 0x110c\n"
                        "     4: INIT_ARRAY           0x3df8\n"
                        "     5: INIT_ARRAYSZ         8 (bytes)\n"
                        "     6: FINI_ARRAY           0x3e00\n"
                        "     7: FINI_ARRAYSZ         8 (bytes)\n"
                        "     8: GNU_HASH             0x260\n"
                        "     9: STRTAB               0x3a8\n"
                        "    10: SYMTAB               0x2a0\n"
                        "    11: STRSZ                159 (bytes)\n"
                        "    12: SYMENT               24 (bytes)\n"
                        "    13: PLTGOT               0x3fc8\n"
                        "    14: RELA                 0x4c0\n"
                        "    15: RELASZ               168 (bytes)\n"
                        "    16: RELAENT              24 (bytes)\n"
                        "    17: VERDEF               0x460\n"
                        "    18: VERDEFNUM            3\n"
                        "    19: FLAGS                BIND_NOW\n"
                        "    20: FLAGS_1              NOW NODELETE\n"
                        "    21: VERSYM               0x448\n"
                        "    22: RELACOUNT            3\n"
                        "    23: NULL                 0x0"},
        // The section has room for 24 entries; the rows stop at the first NULL.
        FixtureTextCase{"elf/x86_64_shared.so", "16 .dynamic", "dynamic.raw",
                        "   Num: d_tag              d_val\n"
                        "     0: 0x000000000000000c 0x0000000000001000\n"
                        "     1: 0x000000000000000d 0x000000000000114c\n"
                        "     2: 0x0000000000000019 0x0000000000003e30\n"
                        "     3: 0x000000000000001b 0x0000000000000008\n"
                        "     4: 0x000000000000001a 0x0000000000003e38\n"
                        "     5: 0x000000000000001c 0x0000000000000008\n"
                        "     6: 0x000000006ffffef5 0x0000000000000260\n"
                        "     7: 0x0000000000000005 0x0000000000000370\n"
                        "     8: 0x0000000000000006 0x0000000000000298\n"
                        "     9: 0x000000000000000a 0x000000000000006c\n"
                        "    10: 0x000000000000000b 0x0000000000000018\n"
                        "    11: 0x0000000000000003 0x0000000000003fe8\n"
                        "    12: 0x0000000000000002 0x0000000000000030\n"
                        "    13: 0x0000000000000014 0x0000000000000007\n"
                        "    14: 0x0000000000000017 0x00000000000004a0\n"
                        "    15: 0x0000000000000007 0x00000000000003e0\n"
                        "    16: 0x0000000000000008 0x00000000000000c0\n"
                        "    17: 0x0000000000000009 0x0000000000000018\n"
                        "    18: 0x000000006ffffff9 0x0000000000000003\n"
                        "    19: 0x0000000000000000 0x0000000000000000"},
        FixtureTextCase{"elf/dynver_versioned.so", "05 .gnu.version", "versions.human_readable",
                        "   Num:   Ndx  Version              Symbol\n"
                        "     0:     0  *local*              \n"
                        "     1:     1  *global*             __cxa_finalize\n"
                        "     2:     1  *global*             _ITM_registerTMCloneTable\n"
                        "     3:     1  *global*             _ITM_deregisterTMCloneTable\n"
                        "     4:     1  *global*             __gmon_start__\n"
                        "     5:     2  VERS_1.0             offset\n"
                        "     6:     2h VERS_1.0             scale\n"
                        "     7:     3  VERS_2.0             VERS_2.0\n"
                        "     8:     3  VERS_2.0             uses_helper\n"
                        "     9:     2  VERS_1.0             VERS_1.0\n"
                        "    10:     3  VERS_2.0             scale"},
        FixtureTextCase{"elf/dynver_versioned.so", "06 .gnu.version_d", "versions.human_readable",
                        "0x0000: Index: 1  Flags: BASE  Count: 1  Hash: 0x03d9a4f1  Version: 1\n"
                        "0x0014:   Name: libdynver.so.1\n"
                        "0x001c: Index: 2  Flags: none  Count: 1  Hash: 0x0a7927b0  Version: 1\n"
                        "0x0030:   Name: VERS_1.0\n"
                        "0x0038: Index: 3  Flags: none  Count: 2  Hash: 0x0a7922b0  Version: 1\n"
                        "0x004c:   Name: VERS_2.0\n"
                        "0x0054:   Parent: VERS_1.0"},
        FixtureTextCase{"elf/x86_64_pie", "09 .gnu.version_r", "versions.human_readable",
                        "0x0000: File: libc.so.6  Version: 1  Count: 2\n"
                        "0x0010:   Name: GLIBC_2.2.5  Hash: 0x09691a75  Flags: none  Index: 3\n"
                        "0x0020:   Name: GLIBC_2.34  Hash: 0x069691b4  Flags: none  Index: 2"},
        FixtureTextCase{"elf/x86_64_pie", "09 .gnu.version_r", "versions.raw",
                        "0x0000: vn_version 0x1 vn_cnt 0x2 vn_file 0x22 vn_aux 0x10 vn_next 0x0\n"
                        "0x0010:   vna_hash 0x9691a75 vna_flags 0x0 vna_other 0x3 vna_name 0x2c vna_next 0x10\n"
                        "0x0020:   vna_hash 0x69691b4 vna_flags 0x0 vna_other 0x2 vna_name 0x38 vna_next 0x0"},
        FixtureTextCase{"elf/x86_64_pie", "08 .gnu.version", "versions.human_readable",
                        "   Num:   Ndx  Version              Symbol\n"
                        "     0:     0  *local*              \n"
                        "     1:     2  GLIBC_2.34           __libc_start_main\n"
                        "     2:     1  *global*             _ITM_deregisterTMCloneTable\n"
                        "     3:     1  *global*             __gmon_start__\n"
                        "     4:     1  *global*             _ITM_registerTMCloneTable\n"
                        "     5:     3  GLIBC_2.2.5          __cxa_finalize"},
        // The crafted 32-bit file: the second vn_next wraps back to offset 0, vd_next
        // leaves the section, and the dynamic section has no NULL entry.
        FixtureTextCase{"elf/dynver_broken32.so", "4 .gnu.version_r", "versions.human_readable",
                        "0x0000: File: libdep.so  Version: 1  Count: 1\n"
                        "0x0010:   Name: DEP_1  Hash: 0x0d696911  Flags: none  Index: 2\n"
                        "0x0020: File: libdep.so  Version: 1  Count: 1\n"
                        "0x0030:   Name: DEP_2  Hash: 0x0d696912  Flags: WEAK  Index: 3\n"
                        "0x0020: error: vn_next 0xffffffe0 leads to 0x0, back to a record already read"},
        FixtureTextCase{"elf/dynver_broken32.so", "5 .gnu.version_d", "versions.raw",
                        "0x0000: vd_version 0x1 vd_flags 0x1 vd_ndx 0x4 vd_cnt 0x1 vd_hash 0x1234 vd_aux 0x14 "
                        "vd_next 0x1000\n"
                        "0x0014:   vda_name 0x1c vda_next 0x0\n"
                        "0x0000: error: vd_next 0x1000 leads to 0x1000, outside the section"},
        FixtureTextCase{"elf/dynver_broken32.so", "6 .dynamic", "dynamic.human_readable",
                        "   Num: Tag                  Value\n"
                        "     0: NEEDED               libdep.so\n"
                        "     1: 0x70000001           0x5\n"
                        "     2: FLAGS_1              NOW 0x80000000\n"
                        "     3: FLAGS                BIND_NOW\n"
                        "     4: SONAME               0x999 (no string at this offset)\n"
                        "     5: VERNEEDNUM           2\n"
                        "error: the section ends without a NULL entry"},
        FixtureTextCase{"elf/dynver_broken32.so", "6 .dynamic", "dynamic.raw",
                        "   Num: d_tag      d_val\n"
                        "     0: 0x00000001 0x00000001\n"
                        "     1: 0x70000001 0x00000005\n"
                        "     2: 0x6ffffffb 0x80000001\n"
                        "     3: 0x0000001e 0x00000008\n"
                        "     4: 0x0000000e 0x00000999\n"
                        "     5: 0x6fffffff 0x00000002\n"
                        "error: the section ends without a NULL entry"},
        FixtureTextCase{"elf/dynver_broken32.so", "3 .gnu.version", "versions.raw",
                        "   Num: Value\n"
                        "     0: 0x0000\n"
                        "     1: 0x0002\n"
                        "     2: 0x8003"}));

// ---- Values without a name are recorded once, while planning ----

TEST(DynverUnsupported, UnnamedTagsAndFlagBitsAreRecordedOnce) {
  Planned broken = plan("elf/dynver_broken32.so");
  // The FLAGS_1 value is 0x80000001. Its low bit has the name NOW, so only the remaining
  // 0x80000000 is recorded, not the whole value. The tag 0x70000001 lies in the processor range
  // and has no name for this file's machine.
  EXPECT_EQ(broken.unsupported.items(),
            (std::set<std::string>{"elf FLAGS_1 bits: 0x80000000", "elf d_tag: 0x70000001"}));
  // The counterpart: files whose tags and flags all have names must leave nothing behind, or
  // ordinary files would be reported as having unsupported items.
  for (const char* fixture : {"elf/dynver_versioned.so", "elf/x86_64_pie", "elf/x86_64_shared.so"}) {
    EXPECT_TRUE(plan(fixture).unsupported.empty()) << fixture;
  }
}

// ---- Without a usable section table, the dynamic array is read through PT_DYNAMIC ----

std::string segment_text(const Planned& planned, const std::string& segment, const std::string& file) {
  return contents_of(child_at(planned.root, {"01 Program Headers", segment, file}));
}

// The segment shows the rows the section shows in the intact file it was made from.
TEST(DynamicSegment, ShowsTheRowsOfTheSectionWhenTheSectionTableIsGone) {
  // Pairs a file without a usable section table with the intact file it came from. The two
  // directories have different indexes and parents, but the texts in them must be identical.
  struct Case {
    const char* damaged;
    const char* segment;
    const char* intact;
    const char* section;
  };
  const Case cases[] = {
      {"elf/dynamic_no_sections.so", "4 DYNAMIC", "elf/x86_64_shared.so", "16 .dynamic"},
      {"elf/damaged_section_offset", "06 DYNAMIC", "elf/x86_64_pie", "21 .dynamic"},
  };
  for (const Case& c : cases) {
    const Planned damaged = plan(c.damaged);
    const Planned intact = plan(c.intact);
    // Both forms are compared, since the readable one also needs the string table while the raw
    // one needs only the array itself.
    for (const char* file : {"dynamic.human_readable", "dynamic.raw"}) {
      const std::string text = segment_text(damaged, c.segment, file);
      // Without this, two empty texts would compare equal and the case would pass without showing
      // a row.
      EXPECT_FALSE(text.empty()) << c.damaged;
      EXPECT_EQ(text, text_of(intact, c.section, file)) << c.damaged << " " << file;
    }
  }
  // Strings are found through DT_STRTAB.
  EXPECT_NE(segment_text(plan("elf/damaged_section_offset"), "06 DYNAMIC", "dynamic.human_readable")
                .find("     0: NEEDED               libc.so.6\n"),
            std::string::npos);
  // An intact file keeps its dynamic files in the section's directory only.
  const Planned intact = plan("elf/x86_64_pie");
  std::vector<std::string> names;
  // Lists the whole directory instead of looking up the two dynamic files, so the check fails on
  // any additional entry, whatever its name.
  for (const Node& child : children_of(child_at(intact.root, {"01 Program Headers", "06 DYNAMIC"}))) {
    names.push_back(child.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"human_readable", "raw"}));
}

// The array itself is still readable here, as PT_DYNAMIC is left alone. Only the way from an
// address to a string is cut, so the row has to fall back to the number and give the reason.
TEST(DynamicSegment, StringsNotFoundInALoadedSegmentLeaveTheOffsets) {
  const Planned planned = plan("elf/damaged_section_offset", [](ElfView& e) {
    for (ElfProgramHeader& segment : e.program_headers) {
      // DT_STRTAB holds an address, and a PT_LOAD segment maps an address to a file offset only
      // within its `filesz` bytes. With 0 bytes in each of them, 0x458 falls into none, and NEEDED
      // shows its plain value 0x22.
      if (segment.type == PT_LOAD) segment.filesz = 0;
    }
  });
  const std::string text = segment_text(planned, "06 DYNAMIC", "dynamic.human_readable");
  EXPECT_NE(text.find("     0: NEEDED               0x22 (DT_STRTAB 0x458 lies in no loaded part of the file)\n"),
            std::string::npos)
      << text;
}

TEST(DynamicSegment, ASegmentOutsideTheFileIsOneErrorRow) {
  const Planned planned = plan("elf/dynamic_no_sections.so", [](ElfView& e) {
    for (ElfProgramHeader& segment : e.program_headers) {
      // 1 GiB, far beyond the end of the fixture. The segment's size stays as it was, so the
      // offset alone has to be enough to reject it.
      if (segment.type == PT_DYNAMIC) segment.offset = 1u << 30;
    }
  });
  // Compared as a whole: the error replaces the column heading too, which is printed only above
  // rows that could be read.
  EXPECT_EQ(segment_text(planned, "4 DYNAMIC", "dynamic.raw"), "error: the segment lies outside the file");
}

// ---- Counts that disagree with their chains ----

// The first file's vn_cnt says 4 for a chain of 2, and sh_info says 1 file of 2: the
// chains are still followed, so every symbol keeps its version.
TEST(VersionCounts, ChainsAreFollowedWhateverTheCountsSay) {
  const Planned planned = plan("elf/dynver_wrong_count.so");
  const std::string needs = text_of(planned, "06 .gnu.version_r", "versions.human_readable");
  EXPECT_NE(needs.find("File: libm.so.6  Version: 1  Count: 4"), std::string::npos) << needs;
  // The count is checked against the chain when the chain ends, so the error comes after the
  // records that were read. This file has one aux record, whose next field is 0, against a count
  // of 4.
  EXPECT_NE(needs.find("error: vn_cnt is 4 but the chain ends after 1"), std::string::npos) << needs;
  // Reaching the second file shows that neither the wrong `vn_cnt` nor an `sh_info` of 1 stopped
  // the walk early.
  EXPECT_NE(needs.find("File: libc.so.6"), std::string::npos) << needs;
  EXPECT_NE(needs.find("error: sh_info is 1 but the chain holds 2 records"), std::string::npos) << needs;
  const std::string versym = text_of(planned, "05 .gnu.version", "versions.human_readable");
  // A symbol whose version index was lost with a skipped record would show this placeholder. Its
  // absence alone would also hold for an empty text, so the next check asks for a version that
  // must be there.
  EXPECT_EQ(versym.find("<no version of this index>"), std::string::npos) << versym;
  EXPECT_NE(versym.find("GLIBC_2.2.5"), std::string::npos) << versym;
}

// ---- Tag names: the processor range is named by e_machine ----

struct TagNameCase {
  // The same tag has different meanings on different machines: 0x70000001 is MIPS_RLD_VERSION,
  // PPC_OPT or SPARC_REGISTER depending on this field.
  uint16_t machine;
  uint64_t tag;
  // Empty when the pair has no name, which differs from an empty name.
  std::optional<std::string_view> name;
};

TEST(DynamicTagNames, ProcessorTagsAreNamedByMachineOnly) {
  // The last row guards the width of the tag: 0x170000001 cut to 32 bits would be 0x70000001 and
  // wrongly get the MIPS name. AUXILIARY and FILTER have to be found although their values lie
  // within the processor range, so that range cannot be handed to the machine's list alone.
  const TagNameCase cases[] = {
      {EM_MIPS, 0x70000001, "MIPS_RLD_VERSION"},
      {EM_MIPS, 0x7000000a, "MIPS_LOCAL_GOTNO"},
      {EM_MIPS, 0x70000013, "MIPS_GOTSYM"},
      {EM_MIPS, 0x70000035, "MIPS_RLD_MAP_REL"},
      {EM_MIPS, 0x70000036, "MIPS_XHASH"},
      {EM_MIPS, 0x70000033, std::nullopt},
      {EM_PPC, 0x70000000, "PPC_GOT"},
      {EM_PPC, 0x70000001, "PPC_OPT"},
      {EM_PPC64, 0x70000000, "PPC64_GLINK"},
      {EM_PPC64, 0x70000001, "PPC64_OPD"},
      {EM_PPC64, 0x70000002, "PPC64_OPDSZ"},
      {EM_PPC64, 0x70000003, "PPC64_OPT"},
      {EM_AARCH64, 0x70000001, "AARCH64_BTI_PLT"},
      {EM_AARCH64, 0x70000003, "AARCH64_PAC_PLT"},
      {EM_AARCH64, 0x70000005, "AARCH64_VARIANT_PCS"},
      {EM_AARCH64, 0x70000009, "AARCH64_MEMTAG_MODE"},
      {EM_AARCH64, 0x7000000f, "AARCH64_MEMTAG_GLOBALSSZ"},
      {EM_IA_64, 0x70000000, "IA_64_PLT_RESERVE"},
      {EM_ALPHA, 0x70000000, "ALPHA_PLTRO"},
      {EM_RISCV, 0x70000001, "RISCV_VARIANT_CC"},
      {EM_SPARCV9, 0x70000001, "SPARC_REGISTER"},
      {EM_X86_64, 0x70000001, std::nullopt},
      {EM_ARM, 0x70000000, std::nullopt},
      // Tags of the range named for every machine, and ones outside it that look alike.
      {EM_MIPS, 0x7ffffffd, "AUXILIARY"},
      {EM_PPC, 0x7fffffff, "FILTER"},
      {EM_X86_64, 0x6000000f, "ANDROID_REL"},
      {EM_AARCH64, 0x6fffe000, "ANDROID_RELR"},
      {EM_MIPS, 0x00000001, "NEEDED"},
      {EM_MIPS, 0x170000001, std::nullopt},
  };
  for (const TagNameCase& c : cases) {
    // The machine is streamed before `std::hex`, so a failure shows it in decimal and the tag in
    // hexadecimal.
    EXPECT_EQ(dynamic_tag_name(c.machine, c.tag), c.name) << c.machine << " " << std::hex << c.tag;
  }
}

// ---- Damaged section headers: the text is one error row, or rows with the problem shown ----

struct DamageCase {
  const char* what;
  const char* fixture;
  const char* section;
  const char* file;
  // Runs on the parsed view inside `plan`, before the tree is built, and changes a single header
  // field in each of the cases below.
  std::function<void(ElfView&)> damage;
  std::string text;  // the whole text, or its start when `whole` is false
  // False for the cases where a bad link spoils only the strings: the rows go on after the damaged
  // one, and comparing the start is enough.
  bool whole = true;
};

// Two kinds of damage are told apart. A wrong entry size, or a section outside the file, leaves
// nothing that can be read, so one error row is the whole text. A section that is merely cut keeps
// the records that fit: with 40 bytes, the file at 0 and the aux record at 0x10 end at 0x20, but
// the next aux record would need the bytes up to 0x30, so its place is taken by an error.
class DamagedSections : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedSections, ShowTheProblemWithoutReadingPastIt) {
  const DamageCase& c = GetParam();
  std::string text = text_of(plan(c.fixture, c.damage), c.section, c.file);
  // A text shorter than expected is kept as it is and then fails the comparison; only what follows
  // the expected start is dropped.
  if (!c.whole) text = text.substr(0, std::min(text.size(), c.text.size()));
  EXPECT_EQ(text, c.text);
}

// Section indexes of elf/x86_64_pie: 6 .dynsym, 7 .dynstr, 8 .gnu.version,
// 9 .gnu.version_r, 21 .dynamic, 27 .symtab.
INSTANTIATE_TEST_SUITE_P(
    Dynver, DamagedSections,
    ::testing::Values(
        DamageCase{"dynamic entry size", "elf/x86_64_pie", "21 .dynamic", "dynamic.human_readable",
                   [](ElfView& e) { e.sections[21].entsize = 12; },
                   "error: sh_entsize 12 is not the 16 bytes of a dynamic entry"},
        DamageCase{"dynamic outside the file", "elf/x86_64_pie", "21 .dynamic", "dynamic.raw",
                   [](ElfView& e) { e.sections[21].size = 1u << 30; },
                   "error: the section lies outside the file"},
        DamageCase{"dynamic link to a symbol table", "elf/x86_64_pie", "21 .dynamic", "dynamic.human_readable",
                   [](ElfView& e) { e.sections[21].link = 6; },
                   "   Num: Tag                  Value\n"
                   "     0: NEEDED               0x22 (sh_link 6 is not a string table)",
                   false},
        DamageCase{"dynamic link out of range", "elf/x86_64_pie", "21 .dynamic", "dynamic.human_readable",
                   [](ElfView& e) { e.sections[21].link = 500; },
                   "   Num: Tag                  Value\n"
                   "     0: NEEDED               0x22 (sh_link 500 names no section)",
                   false},
        DamageCase{"versym entry size", "elf/x86_64_pie", "08 .gnu.version", "versions.human_readable",
                   [](ElfView& e) { e.sections[8].entsize = 4; },
                   "error: sh_entsize 4 is not the 2 bytes of a version index"},
        DamageCase{"versym linked to the static symbol table", "elf/x86_64_pie", "08 .gnu.version",
                   "versions.raw", [](ElfView& e) { e.sections[8].link = 27; },
                   "error: sh_link 27 is not the dynamic symbol table"},
        DamageCase{"verneed cut to less than one record", "elf/x86_64_pie", "09 .gnu.version_r",
                   "versions.human_readable", [](ElfView& e) { e.sections[9].size = 10; },
                   "0x0000: error: the section is too small for a record of 16 bytes"},
        DamageCase{"verneed cut inside its aux chain", "elf/x86_64_pie", "09 .gnu.version_r",
                   "versions.human_readable", [](ElfView& e) { e.sections[9].size = 40; },
                   "0x0000: File: libc.so.6  Version: 1  Count: 2\n"
                   "0x0010:   Name: GLIBC_2.2.5  Hash: 0x09691a75  Flags: none  Index: 3\n"
                   "0x0010: error: vna_next 0x10 leads to 0x20, outside the section"},
        DamageCase{"verneed linked to no string table", "elf/x86_64_pie", "09 .gnu.version_r",
                   "versions.human_readable", [](ElfView& e) { e.sections[9].link = 0; },
                   "0x0000: File: 0x22 (sh_link 0 names no section)  Version: 1  Count: 2",
                   false}));

// ---- Chains of crafted bytes ----

std::vector<uint8_t> little_endian(std::initializer_list<std::pair<uint64_t, int>> fields) {
  std::vector<uint8_t> bytes;
  for (auto [value, width] : fields) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return bytes;
}

// One file record of 2 + 2 + 4 + 4 + 4 = 16 bytes, with version 1 and the file name at string
// offset 0. `aux` and `next` count from the start of this record, so an aux record placed right
// behind it has `aux` 16.
std::vector<uint8_t> verneed(uint16_t count, uint32_t aux, uint32_t next) {
  return little_endian({{1, 2}, {count, 2}, {0, 4}, {aux, 4}, {next, 4}});
}

// One aux record, also 16 bytes: 4 + 2 + 2 + 4 + 4. Its `next` counts from its own start and not
// from the file record; 0 ends the chain.
std::vector<uint8_t> vernaux(uint16_t index, uint32_t next) {
  return little_endian({{0x1234, 4}, {0, 2}, {index, 2}, {0, 4}, {next, 4}});
}

// The parts lie without padding, so the offset of a record is the sum of the sizes before it: the
// second file in a list of file, aux, file starts at 32.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct ChainCase {
  const char* what;
  // Sets the width in which offsets are added. 0x20 + 0xffffffe0 is 0x100000000 in 64 bits,
  // outside the section, but wraps to 0 in 32 bits and leads back to the first record.
  bool is64;
  std::vector<uint8_t> bytes;
  std::string last_row;
  // Counts error rows as well as records. In the case of the long aux chain, five records make six
  // rows.
  size_t rows;
};

// In the first case the section has 32 bytes, room for two records. The file at 0 and the aux
// record at 16 use that up, so reading 16 again as a file is refused as the third row. This limit
// ends chains that overlap without ever going backwards. In the last case `vn_aux` 0xffff points
// far outside, yet gives no error: with a count of 0 it is never followed.
class VerneedChains : public ::testing::TestWithParam<ChainCase> {};

TEST_P(VerneedChains, EndWithAnErrorRowWithinTheSection) {
  const ChainCase& c = GetParam();
  ElfVersionSection section;
  section.is64 = c.is64;
  section.bytes = ByteReader(c.bytes, false);
  // There is no string table here, and the section says why in place of one. The raw form compared
  // below prints name offsets, so no string is needed.
  section.strings_problem = "no strings";
  StringSink sink;
  // The final false asks for the raw text, which is why the expected rows use field names such as
  // `vna_hash`.
  append_version_text(sink, section, walk_verneed, false);
  const std::string& text = sink.out();
  // For a text of one row `rfind` returns `npos`, and adding 1 wraps it to 0, so the whole text is
  // taken as the last row.
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.last_row) << text;
  // Rows are separated by newlines and the last one has none, hence the 1 added.
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1, c.rows) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Dynver, VerneedChains,
    ::testing::Values(
        ChainCase{"a file record whose aux chain shares its bytes: more records than room", true,
                  // The file at 0 has its aux at 16, and vn_next 16 reads that aux as the next file.
                  concat({verneed(1, 16, 16), vernaux(2, 0)}),
                  "0x0010: error: more records than the section has room for: the chains revisit a record", 3},
        ChainCase{"vn_aux inside the file record", true, concat({verneed(1, 8, 0), vernaux(2, 0)}),
                  "0x0000: error: vn_aux 0x8 leads to 0x8, inside the record it leaves", 2},
        ChainCase{"aux chain shorter than vn_cnt", true, concat({verneed(3, 16, 0), vernaux(2, 0)}),
                  "0x0010: error: vn_cnt is 3 but the chain ends after 1", 3},
        ChainCase{"a 64-bit vn_next does not wrap", true,
                  concat({verneed(1, 16, 32), vernaux(2, 0), verneed(1, 16, 0xffffffe0), vernaux(3, 0)}),
                  "0x0020: error: vn_next 0xffffffe0 leads to 0x100000000, outside the section", 5},
        ChainCase{"a 32-bit vn_next wraps back", false,
                  concat({verneed(1, 16, 32), vernaux(2, 0), verneed(1, 16, 0xffffffe0), vernaux(3, 0)}),
                  "0x0020: error: vn_next 0xffffffe0 leads to 0x0, back to a record already read", 5},
        ChainCase{"an aux chain longer than vn_cnt is followed to its end, then the next file", true,
                  concat({verneed(1, 16, 48), vernaux(2, 16), vernaux(3, 0), verneed(1, 16, 0), vernaux(4, 0)}),
                  "0x0040:   vna_hash 0x1234 vna_flags 0x0 vna_other 0x4 vna_name 0x0 vna_next 0x0", 6},
        ChainCase{"vn_cnt 0 reads no aux", true, verneed(0, 0xffff, 0),
                  "0x0000: vn_version 0x1 vn_cnt 0x0 vn_file 0x0 vn_aux 0xffff vn_next 0x0", 1}));

// A vn_cnt far beyond the records the section holds: the walk reads each record once and
// stops at the section's end.
TEST(VerneedChains, WalkReadsAtMostOneRecordPerSixteenBytes) {
  std::vector<uint8_t> bytes = verneed(0xffff, 16, 0);
  // Every aux record points 16 bytes ahead, including the last, so the chain has no proper end and
  // runs off the section. The initializer list copies `bytes` before the result is assigned, so
  // growing it from itself is fine.
  for (int i = 0; i < 100; ++i) bytes = concat({bytes, vernaux(2, 16)});
  ElfVersionSection section;
  section.is64 = true;
  section.bytes = ByteReader(bytes, false);
  size_t records = 0;
  std::string last_error;
  // The walker reports errors through the same callback as records, so the counter includes them.
  // The message is taken from the variant when it holds an error.
  walk_verneed(section, [&](uint64_t, const VersionRecord& record) {
    ++records;
    if (auto error = std::get_if<VersionChainError>(&record)) last_error = error->message;
  });
  EXPECT_EQ(records, 102u);  // the file, its 100 aux records, the error
  // The section has 16 + 100 * 16 = 1616 bytes, which is 0x650. The last aux record starts at
  // 0x640, and its next field leads exactly to the end.
  EXPECT_EQ(last_error, "vna_next 0x10 leads to 0x650, outside the section");
}

}  // namespace
}  // namespace tessel

// ---- The constants checked against <elf.h>, included only after they were expanded ----

#define TESSEL_DYNVER_LISTED(id, value, text) std::pair<const char*, uint64_t>{#id, static_cast<uint64_t>(id)},
// Lists the constant families once, so both expansions below see the same families in the same
// order. The second argument says whether the values are bits to be combined, which must not
// overlap, or plain numbers, which only have to differ. A new family has to be added here to be
// checked.
#define TESSEL_DYNVER_FAMILIES(F)             \
  F(TESSEL_ELF_DYNAMIC_TAGS, false)           \
  F(TESSEL_ELF_MIPS_DYNAMIC_TAGS, false)      \
  F(TESSEL_ELF_PPC_DYNAMIC_TAGS, false)       \
  F(TESSEL_ELF_PPC64_DYNAMIC_TAGS, false)     \
  F(TESSEL_ELF_AARCH64_DYNAMIC_TAGS, false)   \
  F(TESSEL_ELF_IA_64_DYNAMIC_TAGS, false)     \
  F(TESSEL_ELF_ALPHA_DYNAMIC_TAGS, false)     \
  F(TESSEL_ELF_SPARC_DYNAMIC_TAGS, false)     \
  F(TESSEL_ELF_RISCV_DYNAMIC_TAGS, false)     \
  F(TESSEL_ELF_NIOS2_DYNAMIC_TAGS, false)     \
  F(TESSEL_ELF_DYNAMIC_FLAGS, true)           \
  F(TESSEL_ELF_DYNAMIC_FLAGS_1, true)         \
  F(TESSEL_ELF_DYNAMIC_POSFLAGS_1, true)      \
  F(TESSEL_ELF_VERSION_FLAGS, true)           \
  F(TESSEL_ELF_RESERVED_VERSION_INDEXES, false)
// `lists` is the name of a function-like macro, which stays as it is until parentheses follow. It
// can therefore be turned into a string first and then be called with the macro that makes a name
// and value pair of each constant.
#define TESSEL_DYNVER_FAMILY(lists, flags) DynverFamily{#lists, flags, {lists(TESSEL_DYNVER_LISTED)}},

namespace tessel {
namespace {

// One list of constants as it looked at the place where the macros were expanded.
struct DynverFamily {
  const char* lists;
  bool flags;
  // In the order of the list, so the same position in two expansions means the same constant.
  std::vector<std::pair<const char*, uint64_t>> constants;
};

// Expanded while the names still mean the project's own constants. If `<elf.h>` were included
// anywhere above this line, its macros would replace them, and the test would compare the system's
// values with themselves.
std::vector<DynverFamily> our_dynver_families() { return {TESSEL_DYNVER_FAMILIES(TESSEL_DYNVER_FAMILY)}; }

}  // namespace
}  // namespace tessel

#include <elf.h>

namespace tessel {
namespace {

// The same tokens as in `our_dynver_families`, but now the preprocessor replaces each constant's
// name by the macro from `<elf.h>`. The name strings do not change, because a stringized argument
// is not expanded.
std::vector<DynverFamily> elf_h_dynver_families() { return {TESSEL_DYNVER_FAMILIES(TESSEL_DYNVER_FAMILY)}; }

TEST(DynverConstants, AgreeWithElfHAndNeverShareAValueOrBit) {
  const auto ours = our_dynver_families();
  const auto theirs = elf_h_dynver_families();
  // Fatal, because the loop uses the index of one vector for the other.
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t f = 0; f < ours.size(); ++f) {
    SCOPED_TRACE(ours[f].lists);
    // Starts anew for each family, as different machines share values: 0x70000001 is in the lists
    // of several.
    std::set<uint64_t> values;
    uint64_t bits = 0;
    for (size_t i = 0; i < ours[f].constants.size(); ++i) {
      const auto& [id, value] = ours[f].constants[i];
      EXPECT_EQ(value, theirs[f].constants[i].second) << id;
      EXPECT_TRUE(values.insert(value).second) << id << " repeats a value";
      if (ours[f].flags) {
        // Catches more than equal values: flags of 0x8 and 0x18 differ, but share bit 0x8, and a
        // value holding both could not be split into names.
        EXPECT_EQ(bits & value, 0u) << id << " shares a bit";
        bits |= value;
      }
    }
  }
}

}  // namespace
}  // namespace tessel
