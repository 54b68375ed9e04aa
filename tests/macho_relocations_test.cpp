// Relocation entries of Mach-O sections: their decoding in both byte orders and both
// forms, and the listings, which follow llvm-objdump --macho -r on the fixtures.
#include "macho/read/relocations.hpp"
#include "macho/text/relocation_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <variant>
#include <string>
#include <vector>

#include "macho_test_support.hpp"
#include "macho/read/constants.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::child_names;
using testing::contents_of;
using testing::mount_thin;
using testing::MountedMacho;
using Path = std::vector<std::string>;

// Checks relocation entries at two levels: the readers that turn eight-byte entries into
// MachoRelocation values, and the listings that a mounted tree shows for them. Listing tests build
// a tree from a fixture, walk it by directory name and compare file contents as exact text, where
// the readable listings begin with this heading. Some decoder tests bypass the parser and hand the
// reader a view assembled from a few words. Tests that alter a fixture overwrite one 32-bit field
// in mounted.bytes before parsing, because the change must be in place when the parser and the
// tree builder run.
const std::string HEADING =
    "address  pcrel length extern type                              scattered symbolnum/value\n";

// The rows are those of `llvm-objdump --macho -r`, with full type names; PAIR rows
// have no address, as there.
TEST(MachoRelocations, ListingsMatchTheObjdumpRows) {
  // The rows leave out the heading, which is prepended at the comparison. They stand in table
  // order, which in these objects runs from high to low addresses, so a listing that sorted its
  // entries would fail.
  struct Case {
    std::string fixture;
    // Segment directory, then section directory, looked up below "02 Segments". The leading
    // numbers are part of the directory names.
    Path section;
    std::string rows;
  };
  // The last column depends on the form of the entry. A plain extern entry shows a symbol name, a
  // plain local one shows a section number with its names, and a scattered one shows its 32-bit
  // value in hex. Scattered entries have no extern bit, hence "n/a".
  const std::vector<Case> cases = {
      {"obj_x86_64.o", {"1 __TEXT", "0 __text"},
       "00000022 True  long   True   X86_64_RELOC_SIGNED               False     _counter\n"
       "0000001c True  long   True   X86_64_RELOC_BRANCH               False     _puts\n"
       "00000017 True  long   False  X86_64_RELOC_SIGNED               False     3 (__TEXT,__cstring)\n"
       "00000009 True  long   True   X86_64_RELOC_SIGNED               False     _counter\n"},
      {"obj_arm64.o", {"3 __LD", "0 __compact_unwind"},
       "00000020 False quad   False  ARM64_RELOC_UNSIGNED              False     1 (__TEXT,__text)\n"
       "00000000 False quad   False  ARM64_RELOC_UNSIGNED              False     1 (__TEXT,__text)\n"},
      {"obj_i386.o", {"1 __TEXT", "0 __text"},
       "0000003b False long   n/a    GENERIC_RELOC_SECTDIFF            True      0x00000048\n"
       "         False long   n/a    GENERIC_RELOC_PAIR                True      0x0000002a\n"
       "00000035 True  long   True   GENERIC_RELOC_VANILLA             False     _puts\n"
       "0000002d False long   n/a    GENERIC_RELOC_LOCAL_SECTDIFF      True      0x0000004c\n"
       "         False long   n/a    GENERIC_RELOC_PAIR                True      0x0000002a\n"
       "00000011 False long   n/a    GENERIC_RELOC_SECTDIFF            True      0x00000048\n"
       "         False long   n/a    GENERIC_RELOC_PAIR                True      0x00000008\n"},
      // The length of an ARM half relocation and of its PAIR tells half and instruction
      // set; the PAIR holds the other half.
      {"obj_armv7.o", {"1 __TEXT", "0 __text"},
       "0000002a False hi/thm n/a    ARM_RELOC_HALF_SECTDIFF           True      0x00000038\n"
       "         False hi/thm n/a    ARM_RELOC_PAIR                    True      0x0000002e half = 0x0006\n"
       "00000026 False lo/thm n/a    ARM_RELOC_HALF_SECTDIFF           True      0x00000038\n"
       "         False lo/thm n/a    ARM_RELOC_PAIR                    True      0x0000002e half = 0x0000\n"
       "00000022 True  long   True   ARM_THUMB_RELOC_BR22              False     _puts\n"
       "0000001c False hi/thm n/a    ARM_RELOC_HALF_SECTDIFF           True      0x0000003c\n"
       "         False hi/thm n/a    ARM_RELOC_PAIR                    True      0x00000020 half = 0x0018\n"
       "00000018 False lo/thm n/a    ARM_RELOC_HALF_SECTDIFF           True      0x0000003c\n"
       "         False lo/thm n/a    ARM_RELOC_PAIR                    True      0x00000020 half = 0x0000\n"
       "00000004 False hi/thm n/a    ARM_RELOC_HALF_SECTDIFF           True      0x00000038\n"
       "         False hi/thm n/a    ARM_RELOC_PAIR                    True      0x00000008 half = 0x002c\n"
       "00000000 False lo/thm n/a    ARM_RELOC_HALF_SECTDIFF           True      0x00000038\n"
       "         False lo/thm n/a    ARM_RELOC_PAIR                    True      0x00000008 half = 0x0000\n"},
  };
  for (const Case& c : cases) {
    MountedMacho mounted = mount_thin(c.fixture);
    const Node& section = child_at(child_at(mounted.root, {"02 Segments"}), c.section);
    // The whole file is compared, so a missing, extra or reordered row fails as surely as a wrong
    // column.
    EXPECT_EQ(contents_of(child_at(section, {"relocations.human_readable"})), HEADING + c.rows) << c.fixture;
  }
}

// The raw listing keeps what the readable one replaces: type and length stay numbers, and the PAIR
// row shows its stored address 00000000 instead of a blank. The extern column still has "-" for
// scattered entries, which hold no such bit.
TEST(MachoRelocations, RawRowsShowTheFieldsAsNumbers) {
  MountedMacho mounted = mount_thin("obj_i386.o");
  const std::string raw = contents_of(child_at(mounted.root, {"02 Segments", "1 __TEXT", "0 __text", "relocations.raw"}));
  // The innermost find locates the first newline and each outer one starts just past the previous
  // hit, so the substring ends with the third newline: the heading and the first two rows.
  EXPECT_EQ(raw.substr(0, raw.find('\n', raw.find('\n', raw.find('\n') + 1) + 1) + 1),
            "address  pcrel length extern type scattered symbolnum/value\n"
            "0000003b 0     2      -      2    1         0x00000048\n"
            "00000000 0     2      -      1    1         0x0000002a\n");
  // The extern entry names symbol 3 by number.
  EXPECT_NE(raw.find("00000035 1     2      1      0    0         3\n"), std::string::npos);
}

// A view of `bytes` as a file of `cputype` whose one section has `nreloc` entries at 0.
struct RelocationFile {
  MachoView view;
  MachoSection section;
};

// Sets just the reader, the CPU type and the entry count; no Mach-O header is parsed. The offset
// is not set here, so a test that needs another one changes section.reloff afterwards, as past_end
// does.
RelocationFile relocation_file(const std::vector<uint8_t>& bytes, bool big_endian, uint32_t cputype,
                               uint32_t nreloc) {
  RelocationFile file;
  // The byte order belongs to the reader and must match the one the bytes were written in, so
  // callers pass the same flag to words().
  file.view.file = ByteReader(bytes, big_endian);
  file.view.header.cputype = cputype;
  file.section.nreloc = nreloc;
  return file;
}

// Serializes each value as four bytes in the chosen order. 0x3D000005 becomes 05 00 00 3D in
// little-endian order, and 0x000005D3 becomes 00 00 05 D3 in big-endian order.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values, bool big_endian) {
  std::vector<uint8_t> bytes;
  for (uint32_t value : values) {
    // The shift runs 24, 16, 8, 0 for big-endian output and 0, 8, 16, 24 for little-endian; the
    // cast keeps the low byte.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (big_endian ? 24 - 8 * i : 8 * i)));
  }
  return bytes;
}

// Byte order changes the layout of the second word of a plain entry, not just the order of its
// bytes. In 0x3D000005 the top byte 0011 1101 reads as type 3, extern 1, length 2, pcrel 1, above
// symbol number 5. In 0x000005D3 the number fills the upper 24 bits, and the low byte 1101 0011
// reads as pcrel 1, length 2, extern 1, type 3.
TEST(MachoRelocations, BitFieldsFollowTheByteOrderAndScatteringTheCpu) {
  struct Case {
    std::string what;
    bool big_endian;
    uint32_t cputype;
    // These are values, not byte sequences: words() writes them in the order of the case. That is
    // why both scattered cases can use the same 0xD2123456, whose top byte 1101 0010 reads as
    // scattered 1, pcrel 1, length 1, type 2 in either order.
    uint32_t word0;
    uint32_t word1;
    // Fields that a form does not have must come out as zero or false: value for a plain entry,
    // symbolnum and is_extern for a scattered one.
    MachoRelocation expected;
  };
  const std::vector<Case> cases = {
      // symbolnum 5, pcrel, length 2, extern, type 3: from the low bit up.
      {"little-endian plain", false, CPU_TYPE_X86_64, 0x10, 0x3D000005,
       {0x10, false, true, 2, true, 3, 5, 0}},
      // The same fields from the high bit down.
      {"big-endian plain", true, CPU_TYPE_PPC, 0x10, 0x000005D3, {0x10, false, true, 2, true, 3, 5, 0}},
      // scattered, pcrel, length 1, type 2, address 0x123456; value in the second word.
      {"scattered", false, CPU_TYPE_X86, 0xD2123456, 0xCAFE, {0x123456, true, true, 1, false, 2, 0, 0xCAFE}},
      {"scattered in a big-endian file", true, CPU_TYPE_PPC, 0xD2123456, 0xCAFE,
       {0x123456, true, true, 1, false, 2, 0, 0xCAFE}},
      // x86-64 and arm64 entries are never scattered: the high bit is part of the address.
      {"high address bit on x86-64", false, CPU_TYPE_X86_64, 0x80000010, 0, {0x80000010, false, false, 0, false, 0, 0, 0}},
      {"high address bit on arm64", false, CPU_TYPE_ARM64, 0x80000010, 0, {0x80000010, false, false, 0, false, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = words({c.word0, c.word1}, c.big_endian);
    const RelocationFile file = relocation_file(bytes, c.big_endian, c.cputype, 1);
    Result<std::vector<MachoRelocation>> entries = read_section_relocations(file.view, file.section);
    // Must hold before the result is dereferenced, just as the size check must precede front().
    ASSERT_TRUE(entries.ok()) << c.what;
    ASSERT_EQ(entries->size(), 1u) << c.what;
    const MachoRelocation& entry = entries->front();
    const MachoRelocation& expected = c.expected;
    EXPECT_EQ(entry.address, expected.address) << c.what;
    EXPECT_EQ(entry.scattered, expected.scattered) << c.what;
    EXPECT_EQ(entry.pcrel, expected.pcrel) << c.what;
    EXPECT_EQ(entry.length, expected.length) << c.what;
    EXPECT_EQ(entry.is_extern, expected.is_extern) << c.what;
    EXPECT_EQ(entry.type, expected.type) << c.what;
    EXPECT_EQ(entry.symbolnum, expected.symbolnum) << c.what;
    EXPECT_EQ(entry.value, expected.value) << c.what;
  }
}

// The four words make 16 bytes, room for two entries of eight bytes. Three entries would need 24,
// and 0xffffffff entries would need almost 32 GiB, so the size has to be checked before memory is
// reserved for the count.
TEST(MachoRelocations, TablesOutsideTheFileAreRefusedWithoutReadingThem) {
  const std::vector<uint8_t> bytes = words({0x10, 0x3D000005, 0x20, 0}, false);
  for (uint32_t nreloc : {3u, 0xffffffffu}) {
    const RelocationFile file = relocation_file(bytes, false, CPU_TYPE_X86_64, nreloc);
    Result<std::vector<MachoRelocation>> entries = read_section_relocations(file.view, file.section);
    ASSERT_FALSE(entries.ok()) << nreloc;
    EXPECT_EQ(entries.error().message, RELOCATIONS_OUTSIDE_ERROR) << nreloc;
  }
  RelocationFile past_end = relocation_file(bytes, false, CPU_TYPE_X86_64, 1);
  // The start lies inside the 16 bytes but the entry would end at 20, so checking the offset alone
  // is not enough.
  past_end.section.reloff = 12;
  EXPECT_FALSE(read_section_relocations(past_end.view, past_end.section).ok());
}

// A type number means something only together with the CPU: type 4 is a local section difference
// on x86, but a page offset on arm64.
TEST(MachoRelocations, TypeNamesPerCpu) {
  struct Case {
    uint32_t cputype;
    uint8_t type;
    std::string name;
  };
  const std::vector<Case> cases = {
      {CPU_TYPE_X86_64, 9, "X86_64_RELOC_TLV"},        {CPU_TYPE_ARM64, 10, "ARM64_RELOC_ADDEND"},
      {CPU_TYPE_ARM64, 11, "ARM64_RELOC_AUTHENTICATED_POINTER"},
      {CPU_TYPE_X86, 4, "GENERIC_RELOC_LOCAL_SECTDIFF"}, {CPU_TYPE_ARM, 6, "ARM_THUMB_RELOC_BR22"},
      {CPU_TYPE_PPC, 15, "PPC_RELOC_LOCAL_SECTDIFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(macho_relocation_type_name(c.cputype, c.type), c.name) << c.name;
  // A number without a name gives an empty result, not a placeholder text. Here 10 is one past the
  // TLV type of x86-64, although the same number has a name on arm64; the MIPS case has a CPU for
  // which type 0 yields no name.
  EXPECT_FALSE(macho_relocation_type_name(CPU_TYPE_X86_64, 10));
  EXPECT_FALSE(macho_relocation_type_name(CPU_TYPE_MIPS, 0));
}

// Overwrites four bytes in little-endian order, which is the order of the fixtures patched here.
// The vector does not grow, so offset + 4 must not exceed its size.
void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The first entry of the __text section of obj_arm64.o, rewritten: what its last
// column says for each kind of target.
TEST(MachoRelocations, TargetsOfEveryKind) {
  // File offset of the section's reloff field: 32 bytes of header, 72 of segment command, then 56
  // into the first section header, giving 160.
  constexpr size_t RELOFF = 32 + 72 + 56;
  // Length 2, meaning four bytes, in bits 25 and 26 of a little-endian second word. The extern
  // flag is bit 27 and the type starts at bit 28, so the low 24 bits are left for the symbol
  // number, section number or addend.
  constexpr uint32_t LONG = 2u << 25;
  constexpr uint32_t EXTERN = 1u << 27;
  struct Case {
    std::string what;
    uint32_t word1;
    std::string row;
  };
  // The meaning of the low 24 bits varies by case. For an addend they are signed: 0xfffff0 is
  // 0x1000000 - 0x10, hence -0x10. With the extern bit they index the symbol table, and 0x999 is
  // printed as decimal 2457. Without it they are a section number counted from 1, so 0 means no
  // section. An unnamed type still has its target resolved.
  const std::vector<Case> cases = {
      {"negative addend", 10u << 28 | LONG | 0xfffff0,
       "0000002c False long   False  ARM64_RELOC_ADDEND                False     addend -0x10"},
      {"positive addend", 10u << 28 | LONG | 0x20,
       "0000002c False long   False  ARM64_RELOC_ADDEND                False     addend 0x20"},
      {"symbol past the table", 4u << 28 | LONG | EXTERN | 0x999,
       "0000002c False long   True   ARM64_RELOC_PAGEOFF12             False     2457 (outside the symbol table)"},
      {"no section", 0u << 28 | LONG, "0000002c False long   False  ARM64_RELOC_UNSIGNED              False     0 (absolute)"},
      {"section past the list", 0u << 28 | LONG | 77,
       "0000002c False long   False  ARM64_RELOC_UNSIGNED              False     77 (no such section)"},
      {"type without a name", 15u << 28 | LONG | 1,
       "0000002c False long   False  unknown type 15                   False     1 (__TEXT,__text)"},
  };
  for (const Case& c : cases) {
    testing::MountedMacho mounted;
    mounted.bytes = testing::read_fixture("macho/obj_arm64.o");
    // The table's position is read from the fixture rather than fixed here. Only the second word
    // of the entry, four bytes in, is replaced, so the address 0000002c stays the same in each
    // expected row.
    const uint32_t reloff = *ByteReader(mounted.bytes, false).u32(RELOFF);
    put_u32(mounted.bytes, reloff + 4, c.word1);
    mounted.root = dir_node("obj", build_macho_tree(testing::parse_thin(mounted.bytes), mounted.unsupported));
    const std::string text =
        contents_of(child_at(mounted.root, {"02 Segments", "1 __TEXT", "0 __text", "relocations.human_readable"}));
    // Takes the text from the end of the heading up to the next newline, that is the first row
    // without its line break. Later rows are untouched entries and are not compared.
    EXPECT_EQ(text.substr(HEADING.size(), text.find('\n', HEADING.size()) - HEADING.size()), c.row) << c.what;
  }
}

// A bad table must cost a section only its listings: the header files, the hex dump and the
// disassembly stay, and an error file takes the listings' place.
TEST(MachoRelocations, DamagedTablesBecomeAnErrorEntryOfTheirSection) {
  // The first section header of obj_x86_64.o (__text) follows the 32-byte header and
  // the 72 fixed bytes of its segment command; reloff and nreloc are 56 and 60 bytes in.
  constexpr size_t RELOFF = 32 + 72 + 56;
  constexpr size_t NRELOC = RELOFF + 4;
  struct Case {
    std::string what;
    size_t field;
    uint32_t value;
  };
  // The offset case also guards against 32-bit wraparound. This section has four entries, 32 bytes
  // in all, and 0xfffffff0 + 32 would wrap to 0x10, which looks like a valid end within the file.
  const std::vector<Case> cases = {
      {"table past the end", RELOFF, 0xfffffff0},
      {"count far beyond the file", NRELOC, 0xffffffff},
  };
  for (const Case& c : cases) {
    testing::MountedMacho mounted;
    mounted.bytes = testing::read_fixture("macho/obj_x86_64.o");
    put_u32(mounted.bytes, c.field, c.value);
    mounted.root = dir_node("obj", build_macho_tree(testing::parse_thin(mounted.bytes), mounted.unsupported));
    const Node& text = child_at(mounted.root, {"02 Segments", "1 __TEXT", "0 __text"});
    // Comparing the full list of names also proves that neither relocation listing is left behind
    // beside the error file.
    EXPECT_EQ(child_names(text), (std::vector<std::string>{"header.raw", "header.human_readable", "data.hex",
                                                           "__text.s", std::string(ERROR_FILE_NAME)}))
        << c.what;
    EXPECT_EQ(contents_of(child_at(text, {std::string(ERROR_FILE_NAME)})), RELOCATIONS_OUTSIDE_ERROR) << c.what;
    // The other sections keep their listings.
    EXPECT_EQ(child_names(child_at(mounted.root, {"02 Segments", "3 __LD", "0 __compact_unwind"})).size(), 5u)
        << c.what;
  }
  // Sections of linked files have no entries and no listing.
  MountedMacho linked = mount_thin("exe_x86_64");
  // Having no entries is not an error, so neither a listing nor an error file may appear here.
  EXPECT_EQ(child_names(child_at(linked.root, {"02 Segments", "1 __TEXT", "0 __text"})),
            (std::vector<std::string>{"header.raw", "header.human_readable", "data.hex", "__text.s"}));
}

// Kernel extensions keep their relocation entries in LC_DYSYMTAB's external and local
// tables. The rows are those of `llvm-objdump --macho --reloc` on the fixtures.
TEST(MachoRelocations, DysymtabTablesOfKernelExtensions) {
  struct Case {
    std::string fixture;
    // Full path from the root, unlike the section paths of the first test, which begin below the
    // segments directory.
    Path dysymtab;
    std::string external_rows;
    std::string local_rows;
  };
  const std::vector<Case> cases = {
      {"kext_x86_64", {"02 Segments", "2 __LINKEDIT", "2 LC_DYSYMTAB"},
       "00000805 True  long   True   X86_64_RELOC_BRANCH               False     _IOLog\n"
       "0000080b True  long   True   X86_64_RELOC_BRANCH               False     _printf\n"
       "00001000 False quad   True   X86_64_RELOC_UNSIGNED             False     _IOLog\n",
       "00001008 False quad   False  X86_64_RELOC_UNSIGNED             False     2 (__DATA,__data)\n"
       "00001010 False quad   False  X86_64_RELOC_UNSIGNED             False     1 (__TEXT,__text)\n"},
      {"kext_i386", {"02 Segments", "2 __LINKEDIT", "2 LC_DYSYMTAB"},
       "00000806 True  long   True   GENERIC_RELOC_VANILLA             False     _IOLog\n"
       "00001000 False long   True   GENERIC_RELOC_VANILLA             False     _printf\n",
       "00001004 False long   False  GENERIC_RELOC_VANILLA             False     2 (__DATA,__data)\n"
       "00001008 False long   n/a    GENERIC_RELOC_VANILLA             True      0x00001804\n"},
  };
  for (const Case& c : cases) {
    MountedMacho mounted = mount_thin(c.fixture);
    const Node& dysymtab = child_at(mounted.root, c.dysymtab);
    // Each table gives three files: a hex dump, a readable listing and a raw one. The comparison
    // fixes their order too, with external before local.
    EXPECT_EQ(child_names(dysymtab),
              (std::vector<std::string>{"undefined_symbols.human_readable", "undefined_symbols.raw",
                                        "externally_defined_symbols.human_readable", "externally_defined_symbols.raw",
                                        "external_relocations.hex", "external_relocations.human_readable",
                                        "external_relocations.raw", "local_relocations.hex",
                                        "local_relocations.human_readable", "local_relocations.raw"}))
        << c.fixture;
    EXPECT_EQ(contents_of(child_at(dysymtab, {"external_relocations.human_readable"})), HEADING + c.external_rows)
        << c.fixture;
    EXPECT_EQ(contents_of(child_at(dysymtab, {"local_relocations.human_readable"})), HEADING + c.local_rows)
        << c.fixture;
    // The tables are shown, so they are no longer recorded as unsupported.
    EXPECT_TRUE(mounted.unsupported.items().empty()) << c.fixture;
  }
  MountedMacho kext = mount_thin("kext_x86_64");
  const Node& dysymtab = child_at(kext.root, {"02 Segments", "2 __LINKEDIT", "2 LC_DYSYMTAB"});
  // Length 3 is the number behind "quad", eight bytes, and the last column holds bare section
  // numbers where the readable listing adds the names.
  EXPECT_EQ(contents_of(child_at(dysymtab, {"local_relocations.raw"})),
            "address  pcrel length extern type scattered symbolnum/value\n"
            "00001008 0     3      0      0    0         2\n"
            "00001010 0     3      0      0    0         1\n");
  // The dump begins with the label 2060, so its labels do not count from the start of the table.
  EXPECT_EQ(contents_of(child_at(dysymtab, {"external_relocations.hex"})).substr(0, 8), "2060:   ");
}

// The decoder the listings share: one table of LC_DYSYMTAB, or why it cannot be read.
TEST(MachoRelocations, DysymtabTablesDecodeAloneOrAreRefused) {
  const std::vector<uint8_t> bytes = testing::read_fixture("macho/kext_x86_64");
  const std::shared_ptr<const MachoView> view = testing::parse_thin(bytes);
  // Relies on LC_DYSYMTAB being the last load command of this fixture; with another order get_if
  // returns null and the next assertion stops the test. The pointer refers into the view, so it is
  // valid only while the view is alive.
  const auto* dysymtab = std::get_if<DysymtabCommand>(&view->load_commands.commands.back().record);
  ASSERT_NE(dysymtab, nullptr);
  Result<std::vector<MachoRelocation>> external = read_external_relocations(*view, *dysymtab);
  ASSERT_TRUE(external.ok());
  ASSERT_EQ(external->size(), 3u);
  // The second entry is checked because its fields differ from the first one's; it is the _printf
  // row of the readable listing, with the symbol still given as index 2.
  EXPECT_EQ((*external)[1].address, 0x80bu);
  EXPECT_EQ((*external)[1].symbolnum, 2u);
  EXPECT_TRUE((*external)[1].is_extern);
  EXPECT_EQ((*external)[1].type, X86_64_RELOC_BRANCH);
  Result<std::vector<MachoRelocation>> local = read_local_relocations(*view, *dysymtab);
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->size(), 2u);
  EXPECT_FALSE((*local)[0].is_extern);

  // The parsed command is const, so the damage goes into a copy. 0x10000000 external entries of
  // eight bytes would take 2 GiB. The two local entries would start at 0x20fc and end at 0x210c,
  // beyond the end of the file.
  DysymtabCommand past_the_end = *dysymtab;
  past_the_end.nextrel = 0x10000000;
  past_the_end.locreloff = 0x20fc;
  EXPECT_EQ(read_external_relocations(*view, past_the_end).error().message, RELOCATIONS_OUTSIDE_ERROR);
  EXPECT_EQ(read_local_relocations(*view, past_the_end).error().message, RELOCATIONS_OUTSIDE_ERROR);
}

// A table outside the file is the directory's one error entry, without a dump.
TEST(MachoRelocations, DysymtabTableOutsideTheFile) {
  // Header, three segment commands, their two section headers and the 24-byte LC_SYMTAB come
  // first; then the command's own cmd and cmdsize, and fifteen 32-bit fields before nextrel. The
  // sum is 500, and it holds only for this fixture's load commands.
  constexpr size_t NEXTREL = 32 + 3 * 72 + 2 * 80 + 24 + 8 + 15 * 4;  // in kext_x86_64's LC_DYSYMTAB
  MountedMacho mounted;
  mounted.bytes = testing::read_fixture("macho/kext_x86_64");
  // 0x01000000 entries of eight bytes claim 128 MiB, far more than the file has after the table's
  // start.
  put_u32(mounted.bytes, NEXTREL, 0x01000000);
  mounted.root = dir_node("kext", build_macho_tree(testing::parse_thin(mounted.bytes), mounted.unsupported));
  const Node& dysymtab = child_at(mounted.root, {"02 Segments", "2 __LINKEDIT", "2 LC_DYSYMTAB"});
  EXPECT_EQ(contents_of(child_at(dysymtab, {std::string(ERROR_FILE_NAME)})), RELOCATIONS_OUTSIDE_ERROR);
  const std::vector<std::string> names = child_names(dysymtab);
  // The two counts show that the tables are handled separately: the damaged external one leaves no
  // dump, while the intact local one keeps its listing.
  EXPECT_EQ(std::count(names.begin(), names.end(), "external_relocations.hex"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "local_relocations.human_readable"), 1);
}

}  // namespace
}  // namespace tessel
