// Notes, string sections, pointer arrays, section groups and the interpreter: the rows
// of the fixtures (checked by hand against readelf -nW, -p, -x, -gW and -lW), crafted
// hostile bytes, and the values without a name that planning records.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "elf/tree/elf_tree.hpp"
#include "elf/text/note_text.hpp"
#include "elf/text/section_lists_text.hpp"
#include "elf/read/note_constants.hpp"
#include "elf/read/notes.hpp"
#include "elf_test_support.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::child_names;
using testing::children_of;
using testing::contents_of;
using testing::read_fixture;

// What one test needs of an opened file. Members are destroyed in reverse order, so the tree goes
// before the bytes it was built from, and anything in it that looks into them stays valid; keep
// bytes as the first member.
struct Mounted {
  std::vector<uint8_t> bytes;
  Node root;
  UnsupportedItems unsupported;
};

// Parses whatever bytes the caller has put in place, so a test can patch a fixture first and then
// mount it. It fills its argument because ASSERT_TRUE only works in a function returning void. A
// failed parse ends just this function: the caller goes on with an empty root.
void mount_bytes(Mounted& mounted) {
  auto parsed = testing::parse_elf_file(mounted.bytes);
  ASSERT_TRUE(parsed.ok());
  // The parsed view is moved into a shared pointer that is handed to the tree, so the view needs
  // no place in Mounted. The names without a meaning are collected in mounted.unsupported during
  // this same call.
  mounted.root =
      dir_node("root", build_elf_tree(std::make_shared<const ElfView>(std::move(parsed).value()), mounted.unsupported));
}

// Returns the struct on the heap, so bytes, tree and item list keep their addresses when the owner
// is passed on.
std::unique_ptr<Mounted> mount(const std::string& fixture) {
  auto mounted = std::make_unique<Mounted>();
  mounted->bytes = read_fixture("elf/" + fixture);
  mount_bytes(*mounted);
  return mounted;
}

// ---- Fixture rows, as readelf shows them ----

struct FixtureText {
  std::string fixture;
  // Node names from the root down. The test prints entries 1 and 2 in its trace, so a path needs
  // at least three.
  std::vector<std::string> path;
  // The whole contents of the node, compared exactly: the string lists end in a newline, the note,
  // pointer and group texts do not.
  std::string text;
};

// Stands before FIXTURE_TEXTS because that table joins it into its rows while it is initialised,
// and objects of one file are initialised in the order they are declared. Its length also tells
// notes_text how much to cut off.
const std::string NOTES_TITLE = "   Num: Owner    Type                       Size Description\n";

// The raw row of .note.gnu.property shows how a description breaks down: 028000c0 is the
// little-endian type 0xc0008002, 04000000 the data size 4, 01000000 the bits, and the last four
// zero bytes pad the property to 8. That makes the 0x10 bytes of n_descsz, and bit 0x1 is what the
// readable row calls x86-64-baseline.
const FixtureText FIXTURE_TEXTS[] = {
    {"x86_64_pie", {"02 Section Headers", "02 .note.gnu.property", "notes.human_readable"},
     NOTES_TITLE + "     0: GNU      NT_GNU_PROPERTY_TYPE_0       16 Properties: x86 ISA needed: x86-64-baseline"},
    {"x86_64_pie", {"02 Section Headers", "03 .note.gnu.build-id", "notes.human_readable"},
     NOTES_TITLE + "     0: GNU      NT_GNU_BUILD_ID              20 Build ID: ad7a1ef750f79bd3039524b7819410547477724d"},
    {"x86_64_pie", {"02 Section Headers", "04 .note.ABI-tag", "notes.human_readable"},
     NOTES_TITLE + "     0: GNU      NT_GNU_ABI_TAG               16 OS: Linux, ABI: 3.2.0"},
    {"x86_64_pie", {"02 Section Headers", "02 .note.gnu.property", "notes.raw"},
     "offset:    0x0\nn_namesz:  0x4\nn_descsz:  0x10\nn_type:    0x5\nname:      474e5500\n"
     "desc:      028000c0040000000100000000000000"},
    {"x86_64_pie", {"01 Program Headers", "01 INTERP", "interpreter"}, "/lib64/ld-linux-x86-64.so.2"},
    {"x86_64_pie", {"02 Section Headers", "19 .init_array", "pointers"}, "0x3e00: 0x1120 frame_dummy"},
    {"x86_64_pie", {"02 Section Headers", "20 .fini_array", "pointers"}, "0x3e08: 0x10e0 __do_global_dtors_aux"},
    {"x86_64_pie", {"02 Section Headers", "26 .comment", "strings.list"}, "GCC: (Debian 12.2.0-14+deb12u1) 12.2.0\n"},
    {"notes_aarch64_bti.o", {"02 Section Headers", "04 .note.gnu.property", "notes.human_readable"},
     NOTES_TITLE + "     0: GNU      NT_GNU_PROPERTY_TYPE_0       16 Properties: AArch64 feature: BTI, PAC"},
    {"notes_comdat.o", {"02 Section Headers", "04 .group", "members"}, "flags: 0x1 GRP_COMDAT\n     5: .text._Z5twiceIiET_S0_"},
    {"notes_comdat.o", {"02 Section Headers", "06 .group", "members"}, "flags: 0x1 GRP_COMDAT\n     7: .text._Z5twiceIlET_S0_"},
    {"notes_probes", {"02 Section Headers", "01 .note.more-props", "notes.human_readable"},
     NOTES_TITLE + "     0: GNU      NT_GNU_PROPERTY_TYPE_0       64 Properties: x86 ISA needed: x86-64-v2, 0x10; "
                   "x86 feature: IBT, 0x40000000; 0xc0001234: abcd; stack size: 0x800000"},
    {"notes_probes", {"02 Section Headers", "02 .note.stapsdt", "notes.human_readable"},
     NOTES_TITLE + "     0: stapsdt  NT_STAPSDT                   54 Provider: tessel, Name: started, Location: 0x2013f0, "
                   "Base: 0x200000, Semaphore: 0x0, Arguments: -4@%edi 8@%rsi"},
    {"notes_probes", {"02 Section Headers", "03 .note.package", "notes.human_readable"},
     NOTES_TITLE + "     0: FDO      NT_FDO_PACKAGING_METADATA    55 Packaging Metadata: "
                   "{\"type\":\"deb\",\"name\":\"tessel-fixture\",\"version\":\"1.0\"}"},
    {"notes_probes", {"02 Section Headers", "04 .note.tools", "notes.human_readable"},
     NOTES_TITLE + "     0: GNU      NT_GNU_GOLD_VERSION          12 Version: gold 1.16\n"
                   "     1: Go       NT_GO_BUILD_ID                7 Build ID: abc/def\n"
                   "     2: Xen      0x12                          3 010203"},
    {"notes_probes", {"02 Section Headers", "06 .note.gnu.property", "notes.human_readable"},
     NOTES_TITLE + "     0: GNU      NT_GNU_PROPERTY_TYPE_0       16 Properties: x86 feature: IBT, SHSTK"},
    {"notes_probes", {"02 Section Headers", "07 .rodata", "strings.list"}, "first\nsecond\n"},
    {"notes_probes", {"02 Section Headers", "09 .init_array", "pointers"}, "0x2023f8: 0x2013f2 init_hook\n0x202400: 0x1234"},
    {"notes_no_sections", {"01 Program Headers", "9 NOTE", "notes.human_readable"},
     NOTES_TITLE + "     0: GNU      NT_GNU_PROPERTY_TYPE_0       16 Properties: x86 feature: IBT, SHSTK"},
    {"notes_malformed.o", {"02 Section Headers", "3 .note.cut", "notes.human_readable"},
     NOTES_TITLE + "     0: GNU      NT_GNU_BUILD_ID               4 Build ID: 44332211\n"
                   "     1: error: note description runs past the end at offset 0x14 (descsz 0x100)"},
    {"notes_malformed.o", {"02 Section Headers", "3 .note.cut", "notes.raw"},
     "offset:    0x0\nn_namesz:  0x4\nn_descsz:  0x4\nn_type:    0x3\nname:      474e5500\ndesc:      44332211\n---\n"
     "error:     note description runs past the end at offset 0x14 (descsz 0x100)"},
    {"notes_malformed.o", {"02 Section Headers", "4 .note.tail", "notes.human_readable"},
     NOTES_TITLE + "     0: GNU      NT_GNU_ABI_TAG                0 malformed ABI tag \n"
                   "     1: error: note header cut short at offset 0x10: 6 bytes left, 12 needed"},
    {"notes_malformed.o", {"02 Section Headers", "6 .note.bad-props-2", "notes.human_readable"},
     NOTES_TITLE + "     0: GNU      NT_GNU_PROPERTY_TYPE_0       12 Properties: error: property data runs past the "
                   "end at offset 0x0 (pr_datasz 0x28)"},
    {"notes_malformed.o", {"02 Section Headers", "7 .init_array", "pointers"},
     "0x0: 0x0\nerror: 4 bytes left over after the last pointer"},
};

// Each row mounts its fixture anew, so no row depends on what an earlier one produced.
TEST(ElfNotesFixtures, TextsShowWhatReadelfShows) {
  for (const FixtureText& expected : FIXTURE_TEXTS) {
    SCOPED_TRACE(expected.fixture + ": " + expected.path[1] + "/" + expected.path[2]);
    auto mounted = mount(expected.fixture);
    EXPECT_EQ(contents_of(child_at(mounted->root, expected.path)), expected.text);
  }
}

TEST(ElfNotesFixtures, NoteSegmentsGetNotesOnlyWhenNoSectionHoldsThem) {
  using Names = std::vector<std::string>;
  auto pie = mount("x86_64_pie");
  for (const char* segment : {"07 NOTE", "08 NOTE"}) {
    // These two are the texts of the program header itself; a notes.human_readable or notes.raw
    // here would repeat what the note sections already show.
    EXPECT_EQ(child_names(child_at(pie->root, {"01 Program Headers", segment})), (Names{"human_readable", "raw"}));
  }
  auto bare = mount("notes_no_sections");
  const Node& segments = child_at(bare->root, {"01 Program Headers"});
  // Counted so that the loop cannot pass by finding no note segment at all, since the check inside
  // it would then hold for plain segments alone.
  size_t with_notes = 0;
  for (const Node& segment : children_of(segments)) {
    const bool is_note = segment.name.ends_with(" NOTE");
    // A note segment has the two header texts plus notes.human_readable and notes.raw, hence 4;
    // another segment has just the header texts, hence 2.
    EXPECT_EQ(child_names(segment).size(), is_note ? 4u : 2u) << segment.name;
    with_notes += is_note;
  }
  EXPECT_EQ(with_notes, 3u);
}

// No node's contents are asked for before the check, so the items must come from building the tree
// and not from writing the texts. Of a bit mask only the rest without a name is recorded: the
// needed ISA shows as x86-64-v2 and 0x10 in the fixture's row, and 0x10 alone appears here.
TEST(ElfNotesFixtures, ValuesWithoutANameAreRecordedWhilePlanning) {
  auto probes = mount("notes_probes");
  EXPECT_EQ(probes->unsupported.items(), (std::set<std::string>{
                                             "elf GNU property type: 0xc0001234",
                                             "elf GNU property x86 ISA needed bits: 0x10",
                                             "elf GNU property x86 feature bits: 0x40000000",
                                             "elf note type: owner \"Xen\" n_type 0x12",
                                         }));
  EXPECT_TRUE(mount("x86_64_pie")->unsupported.items().empty());
}

// ---- Crafted notes ----

// Serialises 32-bit words in the chosen byte order, then raw bytes.
struct Bytes32 {
  // Comes first so that Bytes32{true, {}} starts a big-endian list. It governs words() alone, and
  // the tests pass it on to the reader so that both sides agree.
  bool big_endian = false;
  std::vector<uint8_t> bytes;
  // Writes each value as four bytes, lowest first unless big_endian is set. 0x44332211 becomes 11
  // 22 33 44 in little-endian order, which is why a build ID made from that word reads 11223344.
  Bytes32& words(std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (big_endian ? 24 - 8 * i : 8 * i)));
    }
    return *this;
  }
  // Adds the bytes as they are, with no terminator and no padding, so callers spell out both. A
  // plain literal ends at its first NUL when it turns into a string_view; text with NULs inside
  // needs the s suffix or an explicit length.
  Bytes32& raw(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
};

// Gives the notes as text in the readable or the raw form. The readable form loses its title line,
// so crafted cases list rows only.
std::string notes_text(const std::vector<uint8_t>& bytes, bool big_endian, uint64_t alignment, NoteFile file,
                       bool human = true) {
  StringSink sink;
  append_notes(sink, ByteReader(bytes, big_endian), alignment, file, human);
  std::string text = std::move(sink.out());
  // Cuts by length without comparing the title. Its wording is held by the fixture rows, which
  // include it.
  if (human) text.erase(0, NOTES_TITLE.size());
  return text;
}

// The flag says whether the file is 64-bit, the number is its ELF machine. The flag decides the
// padding of properties (8 or 4 bytes) and the width of the probe addresses; the machine decides
// whether x86 property types have a meaning.
constexpr NoteFile X86_64{true, 62};
constexpr NoteFile I386{false, 3};

// One crafted note list with the settings to read it by. The byte order is taken from
// notes.big_endian, so it cannot differ from the order the words were written in.
struct CraftedNotes {
  std::string name;
  Bytes32 notes;
  uint64_t alignment;
  NoteFile file;
  std::string rows;
};

// In the 8-byte case the header takes 12 bytes and the name 4, so the description lies at 16 to 20
// and the next note starts at 24; the 0 word after 0x44332211 is that padding. With 32-bit
// properties each one is 8 + 4 bytes with nothing between them, so two fill the 24 bytes. A name
// size of 0xffffffff rounded up to 4 in 32-bit arithmetic would become 0 and pass the bounds
// check, so it must be refused at full size.
std::vector<CraftedNotes> crafted_notes() {
  using namespace std::string_literals;
  // The feature mask 0x10fb is 0x1000 + 0xfb: the seven bits of 0xfb have names and 0x1000 is left
  // as a number. In the build attribute owner the literal is split after \x01 because a hex escape
  // would otherwise take in the digits 3a1 that follow.
  return {
      {"header cut short", Bytes32{}.raw("abcde"), 4, X86_64,
       "     0: error: note header cut short at offset 0x0: 5 bytes left, 12 needed"},
      {"name size near 2^32 does not wrap", Bytes32{}.words({0xffffffff, 0, 1}).raw("GNU\0"s), 4, X86_64,
       "     0: error: note name runs past the end at offset 0x0 (namesz 0xffffffff)"},
      {"description size past the end", Bytes32{}.words({4, 0xfffffff0, 3}).raw("GNU\0"s).words({1}), 4, X86_64,
       "     0: error: note description runs past the end at offset 0x0 (descsz 0xfffffff0)"},
      {"8-byte alignment pads a description to 8",
       Bytes32{}.words({4, 4, 3}).raw("GNU\0"s).words({0x44332211, 0, 4, 16, 5}).raw("GNU\0"s).words({0xc0000002, 4, 2, 0}),
       8, X86_64,
       "     0: GNU      NT_GNU_BUILD_ID               4 Build ID: 11223344\n"
       "     1: GNU      NT_GNU_PROPERTY_TYPE_0       16 Properties: x86 feature: SHSTK"},
      {"a missing last padding is no error", Bytes32{}.words({4, 3, 3}).raw("GNU\0"s).raw("\x01\x02\x03"), 4, X86_64,
       "     0: GNU      NT_GNU_BUILD_ID               3 Build ID: 010203"},
      {"32-bit properties are padded to 4",
       Bytes32{}.words({4, 24, 5}).raw("GNU\0"s).words({0xc0008002, 4, 4, 1, 4, 0x10000}), 4, I386,
       "     0: GNU      NT_GNU_PROPERTY_TYPE_0       24 Properties: x86 ISA needed: x86-64-v3; stack size: 0x10000"},
      {"big-endian words", Bytes32{true, {}}.words({4, 16, 1}).raw("GNU\0"s).words({3, 5, 10, 1}), 4, NoteFile{false, 8},
       "     0: GNU      NT_GNU_ABI_TAG               16 OS: FreeBSD, ABI: 5.10.1"},
      {"x86 properties mean nothing to another machine",
       Bytes32{}.words({4, 16, 5}).raw("GNU\0"s).words({0xc0000002, 4, 1, 0}), 8, NoteFile{true, 183},
       "     0: GNU      NT_GNU_PROPERTY_TYPE_0       16 Properties: 0xc0000002: 01000000"},
      {"a known property of the wrong size", Bytes32{}.words({4, 16, 5}).raw("GNU\0"s).words({0xc0000002, 8, 1, 0}), 8,
       X86_64, "     0: GNU      NT_GNU_PROPERTY_TYPE_0       16 Properties: x86 feature: malformed data 0100000000000000"},
      {"32-bit stapsdt addresses",
       Bytes32{}.words({8, 21, 3}).raw("stapsdt\0"s).words({0x1000, 0x2000, 0x3000}).raw("p\0n\0a\0\0\0\0"s), 4, I386,
       "     0: stapsdt  NT_STAPSDT                   21 Provider: p, Name: n, Location: 0x1000, Base: 0x2000, "
       "Semaphore: 0x3000, Arguments: a"},
      {"stapsdt strings without their NUL", Bytes32{}.words({8, 13, 3}).raw("stapsdt\0"s).words({1, 2, 3}).raw("p"), 4,
       I386, "     0: stapsdt  NT_STAPSDT                   13 malformed probe 01000000020000000300000070"},
      {"x86 feature 2 properties name their bits",
       Bytes32{}.words({4, 32, 5}).raw("GNU\0"s).words({0xc0008001, 4, 0x1, 0, 0xc0010001, 4, 0x10fb, 0}), 8,
       X86_64,
       "     0: GNU      NT_GNU_PROPERTY_TYPE_0       32 Properties: x86 feature needed: x86; x86 feature used: "
       "x86, x87, XMM, YMM, ZMM, FXSR, XSAVE, 0x1000"},
      {"build attribute owners escape their control bytes",
       Bytes32{}.words({8, 0, 0x100}).raw("GA$\x01" "3a1\0"s).words({7, 0, 0x101}).raw("GA*\x02\x7f\x1b\0\0"s), 4,
       X86_64,
       "     0: GA$\\x013a1 NT_GNU_BUILD_ATTRIBUTE_OPEN     0 \n"
       "     1: GA*\\x02\\x7f\\x1b NT_GNU_BUILD_ATTRIBUTE_FUNC     0 "},
      {"a Go build ID with a control byte is escaped", Bytes32{}.words({3, 4, 4}).raw("Go\0\0"s).raw("a\tb\0"s), 4,
       X86_64, "     0: Go       NT_GO_BUILD_ID                4 Build ID: a\\x09b"},
      {"an owner of another kind keeps the type's number", Bytes32{}.words({5, 0, 1}).raw("CORE\0\0\0\0"s), 4, X86_64,
       "     0: CORE     0x1                           0 "},
  };
}

TEST(ElfNotesCrafted, RowsAndErrorRows) {
  for (const CraftedNotes& crafted : crafted_notes()) {
    SCOPED_TRACE(crafted.name);
    // Order, alignment and machine all come from the case, so one loop covers both byte orders and
    // both file classes.
    EXPECT_EQ(notes_text(crafted.notes.bytes, crafted.notes.big_endian, crafted.alignment, crafted.file), crafted.rows);
  }
}

TEST(ElfNotesCrafted, NothingIsReadPastTheNotes) {
  // The notes are a prefix of a larger buffer: a description that runs past them is
  // refused even though the bytes after them exist.
  Bytes32 whole = Bytes32{}.words({4, 8, 3}).raw(std::string("GNU\0", 4)).words({1, 2});
  // Only the length of this copy is used. The whole note has 12 + 4 + 8 = 24 bytes and the prefix
  // 20, which leaves 4 bytes for a description of 8.
  std::vector<uint8_t> prefix(whole.bytes.begin(), whole.bytes.end() - 4);
  StringSink sink;
  // The reader gets a view into the full buffer, not the copy, so the four bytes after the cut are
  // real memory and a read past the end would go unnoticed by a memory checker; the error row is
  // what shows it was refused.
  append_notes(sink, ByteReader(Bytes(whole.bytes).first(prefix.size()), false), 4, X86_64, false);
  EXPECT_EQ(sink.out(), "error:     note description runs past the end at offset 0x0 (descsz 0x8)");
}

TEST(ElfNotesCrafted, ConsecutiveNotesAreFoundAtTheirAlignedOffsets) {
  // The name size 3 counts the NUL of "Go" and is padded to 4, the single description byte
  // likewise. The first note therefore takes 12 + 4 + 4 = 20 bytes, the offset expected of the
  // second.
  Bytes32 notes = Bytes32{}.words({3, 1, 7}).raw(std::string("Go\0\0", 4)).raw(std::string("x\0\0\0", 4));
  notes.words({4, 0, 9}).raw(std::string("GNU\0", 4));
  ElfNoteReader reader(ByteReader(notes.bytes, false), 4);
  auto first = reader.next();
  auto second = reader.next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(as_text(note_owner(*first)), "Go");
  EXPECT_EQ(second->offset, 20u);
  EXPECT_EQ(second->type, 9u);
  // next() gives nothing both at the end and on damage, so the error has to be asked for
  // separately to tell the two apart.
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.error().has_value());
}

// ---- Pointer arrays and groups, crafted ----

struct CraftedList {
  std::string name;
  Bytes32 bytes;
  uint64_t entsize;
  std::string text;
};

TEST(ElfGroupMembers, FlagsMembersAndErrorRows) {
  // The length is given because of the NULs inside: ".text.a" and its NUL fill bytes 0 to 7, so
  // ".rela.text.a" starts at 8, and with its own NUL the table ends at 21. It is static so that
  // the bytes stay in place for the string table made from them.
  static const std::string names(".text.a\0.rela.text.a\0", 21);
  ElfView elf;
  // Three headers make 0 to 2 the valid member indexes, which is why member 7 gets an error row.
  // That row does not stop the list: member 1 after it is still shown.
  elf.sections.resize(3);
  elf.sections[2].name = 8;
  elf.section_names = StringTable(Bytes(reinterpret_cast<const uint8_t*>(names.data()), names.size()));
  const CraftedList cases[] = {
      {"two members", Bytes32{}.words({1, 1, 2}), 4, "flags: 0x1 GRP_COMDAT\n     1: .text.a\n     2: .rela.text.a"},
      {"a member outside the section headers", Bytes32{}.words({0, 7, 1}), 4,
       "flags: 0x0\n     7: error: no section 7 (3 sections)\n     1: .text.a"},
      {"flag bits without a name", Bytes32{}.words({0x80000001}), 4, "flags: 0x80000001 GRP_COMDAT 0x80000000"},
      {"a wrong entry size", Bytes32{}.words({1, 1}), 8, "error: sh_entsize 8 is not 4"},
      {"no flags word", Bytes32{}.raw("ab"), 4, "error: the group has no flags word"},
      {"bytes after the last member", Bytes32{}.words({1, 2}).raw("ab"), 4,
       "flags: 0x1 GRP_COMDAT\n     2: .rela.text.a\nerror: 2 bytes left over after the last member"},
  };
  for (const CraftedList& crafted : cases) {
    SCOPED_TRACE(crafted.name);
    ElfSectionHeader group;
    group.entsize = crafted.entsize;
    StringSink sink;
    append_group_members(sink, ByteReader(crafted.bytes.bytes, false), group, elf);
    EXPECT_EQ(sink.out(), crafted.text);
  }
  UnsupportedItems unsupported;
  // The mask 0x80000001 also holds GRP_COMDAT, which has a name, so 0x80000000 alone is recorded.
  record_group_unsupported(ByteReader(Bytes32{}.words({0x80000001}).bytes, false), unsupported);
  EXPECT_EQ(unsupported.items(), std::set<std::string>{"elf section group flags: 0x80000000"});
}

// Makes a global symbol: the high half of info is the binding 1, the low half the type, so the
// default type 2 (a function) gives 0x12. Type 1 is a data object, and section index 0 marks a
// symbol as undefined. The name is an offset into the string table.
ElfSymbol function(uint32_t name, uint64_t value, uint16_t shndx = 1, uint8_t type = 2) {
  ElfSymbol symbol;
  symbol.name = name;
  symbol.info = static_cast<uint8_t>(0x10 | type);
  symbol.shndx = shndx;
  symbol.value = value;
  return symbol;
}

TEST(ElfPointers, NamesComeFromSymtabBeforeDynsymAndOnlyFromDefinedFunctions) {
  // Offset 0 is the empty name, "from_symtab" starts at 1 and, 11 letters and a NUL later,
  // "from_dynsym" at 13.
  static const std::string names("\0from_symtab\0from_dynsym\0undefined\0object\0", 42);
  const StringTable strings(Bytes(reinterpret_cast<const uint8_t*>(names.data()), names.size()));
  ElfView elf;
  elf.symtab = ElfSymbolTable{{function(1, 0x10), function(24, 0x30, 0), function(34, 0x40, 1, 1)}, strings};
  // Address 0x10 is in both tables under different names, so the lookup shows which table wins;
  // 0x20 is in this one alone, so it shows that the second table is still consulted.
  elf.dynsym = ElfSymbolTable{{function(13, 0x10), function(13, 0x20)}, strings};
  const ElfFunctionNames functions(elf);
  EXPECT_EQ(functions.at(0x10), "from_symtab");
  EXPECT_EQ(functions.at(0x20), "from_dynsym");
  EXPECT_EQ(functions.at(0x30), std::nullopt);
  EXPECT_EQ(functions.at(0x40), std::nullopt);

  // Each 64-bit pointer is written as two 32-bit words, the low one first. 0x50 belongs to no
  // function and is shown as a bare number. A stated entry size must equal the pointer size, but 0
  // is read as not stated.
  const CraftedList cases[] = {
      {"64-bit words", Bytes32{}.words({0x10, 0, 0x50, 0}), 8, "0x1000: 0x10 from_symtab\n0x1008: 0x50"},
      {"entry size of no pointer", Bytes32{}.words({0x10, 0}), 4, "error: sh_entsize 4 is not the pointer size 8"},
      {"entry size 0 is taken", Bytes32{}.words({0x20, 0}), 0, "0x1000: 0x20 from_dynsym"},
      {"only left-over bytes", Bytes32{}.raw("abc"), 8, "error: 3 bytes left over after the last pointer"},
  };
  for (const CraftedList& crafted : cases) {
    SCOPED_TRACE(crafted.name);
    ElfSectionHeader array;
    array.entsize = crafted.entsize;
    StringSink sink;
    // 0x1000 is the address of the first pointer, so the second row starts with 0x1008. The true
    // selects 8-byte pointers.
    append_pointers(sink, ByteReader(crafted.bytes.bytes, false), 0x1000, array, true, functions);
    EXPECT_EQ(sink.out(), crafted.text);
  }
}

TEST(ElfPointers, RelocatableFilesShowTheZerosWithoutNames) {
  // The object's function `add` sits at offset 0 of .text; the zeros of an array are
  // not its address.
  auto object = mount("notes_malformed.o");
  // The nine characters end with the newline straight after the value, where a function's name
  // would otherwise follow. The rest, an error row about left-over bytes, is compared with the
  // fixture rows.
  EXPECT_EQ(contents_of(child_at(object->root, {"02 Section Headers", "7 .init_array", "pointers"})).substr(0, 9),
            "0x0: 0x0\n");
}

// ---- The interpreter and string sections ----

TEST(ElfInterpreter, PathStopsAtTheFirstNulAndASegmentOutsideTheFileIsAnError) {
  // The length 15 covers the 10 characters of the path, its NUL and "junk"; without it the literal
  // would end at the NUL and there would be nothing to cut off.
  EXPECT_EQ(interpreter_text(Bytes32{}.raw(std::string("/lib/ld.so\0junk", 15)).bytes), "/lib/ld.so");
  EXPECT_EQ(interpreter_text(Bytes32{}.raw("/no/nul").bytes), "/no/nul");

  // Built by hand instead of with mount(), because the bytes have to be changed before they are
  // parsed.
  Mounted moved;
  moved.bytes = read_fixture("elf/x86_64_pie");
  // p_offset of program header 1 (PT_INTERP), pointed far past the end.
  const uint64_t huge = 1ull << 40;
  // In a 64-bit file the ELF header takes 64 bytes and each program header 56, and p_offset lies 8
  // bytes into its header, so with the table right after the ELF header this is byte 128. The
  // value is copied in the machine's own byte order, which has to be the fixture's little-endian
  // one.
  std::memcpy(moved.bytes.data() + 64 + 56 + 8, &huge, sizeof huge);
  // The file must still parse with the bad offset: the damage is to show as an error file inside
  // that one segment, not as a failure of the whole file.
  mount_bytes(moved);
  const Node& interp = child_at(moved.root, {"01 Program Headers", "01 INTERP"});
  EXPECT_EQ(contents_of(child_at(interp, {std::string(ERROR_FILE_NAME)})),
            "Cannot read the segment: it lies outside the file");
}

TEST(ElfStringSections, CompressedAndZeroFillStringSectionsHaveNoList) {
  auto pie = mount("x86_64_pie");
  using Names = std::vector<std::string>;
  EXPECT_EQ(child_names(child_at(pie->root, {"02 Section Headers", "26 .comment"})),
            (Names{"data.hex", "strings.list", "section_header.human_readable", "section_header.raw"}));
  // .comment's header sits at e_shoff + 26 * 64; setting SHF_COMPRESSED (0x800) on it
  // drops the list, whose bytes would then be compressed data, for the compression files.
  Mounted compressed;
  compressed.bytes = read_fixture("elf/x86_64_pie");
  uint64_t shoff = 0;
  // e_shoff, the file offset of the section headers, lies at 0x28 in a 64-bit ELF header. It is
  // read from the fixture so that the patch follows the table wherever it is.
  std::memcpy(&shoff, compressed.bytes.data() + 0x28, sizeof shoff);
  // The copy below replaces all of sh_flags, so the merge and strings flags (0x30) are repeated.
  // The section thus stays a string section, and the compressed flag alone accounts for the lost
  // list.
  uint64_t flags = 0x30 | 0x800;
  std::memcpy(compressed.bytes.data() + shoff + 26 * 64 + 8, &flags, sizeof flags);
  mount_bytes(compressed);
  // Only the names are compared and no contents are asked for, as the section's bytes are still
  // plain text and not real compressed data. The comparison also fixes their order.
  EXPECT_EQ(child_names(child_at(compressed.root, {"02 Section Headers", "26 .comment"})),
            (Names{"data.hex", "compression.human_readable", "compression.raw", "decompressed.hex",
                   "section_header.human_readable", "section_header.raw"}));
}

}  // namespace
}  // namespace tessel

// ---- The note constants checked against <elf.h> ----
// As in elf_printer_test: the lists expanded before <elf.h> give our constants, after
// it <elf.h>'s value for every identifier it defines.

#define TESSEL_NOTE_CONSTANT(id, value, text) std::pair<std::string_view, uint64_t>{#id, static_cast<uint64_t>(id)},
// Every list of constants to be checked; a new list takes part once it is named here. The macro is
// expanded where it is used, not here, so the same line can give different values before and after
// <elf.h>.
#define TESSEL_NOTE_FAMILIES(X)                                                                                  \
  TESSEL_ELF_GNU_NOTE_TYPES(X) TESSEL_ELF_GO_NOTE_TYPES(X) TESSEL_ELF_STAPSDT_NOTE_TYPES(X)                      \
  TESSEL_ELF_FDO_NOTE_TYPES(X) TESSEL_ELF_NOTE_ABI_OSES(X) TESSEL_ELF_GNU_PROPERTY_TYPES(X)                      \
  TESSEL_ELF_X86_PROPERTY_TYPES(X) TESSEL_ELF_AARCH64_PROPERTY_TYPES(X) TESSEL_ELF_X86_FEATURE_1_FLAGS(X)        \
  TESSEL_ELF_X86_FEATURE_2_FLAGS(X) TESSEL_ELF_X86_ISA_1_FLAGS(X) TESSEL_ELF_AARCH64_FEATURE_1_FLAGS(X)          \
  TESSEL_ELF_GROUP_FLAGS(X)

namespace tessel {
namespace {
// Must stay above the include of <elf.h>. Below it, the header's macros would replace the
// identifiers here as well, and the test would compare the header with itself.
std::vector<std::pair<std::string_view, uint64_t>> our_note_constants() {
  return {TESSEL_NOTE_FAMILIES(TESSEL_NOTE_CONSTANT)};
}
}  // namespace
}  // namespace tessel

#include <elf.h>

namespace tessel {
namespace {

TEST(ElfNoteConstants, AgreeWithElfH) {
  // The same lists expanded again, now with the header's macros in force. The name is turned into
  // text before any macro replaces it, so it stays readable in a failure. An identifier that
  // <elf.h> lacks still means our own constant and agrees trivially.
  const std::vector<std::pair<std::string_view, uint64_t>> by_elf_h = {TESSEL_NOTE_FAMILIES(TESSEL_NOTE_CONSTANT)};
  const auto ours = our_note_constants();
  // Entries are paired by position, so the lengths have to match before the loop indexes both.
  ASSERT_EQ(ours.size(), by_elf_h.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i].second, by_elf_h[i].second) << ours[i].first;
}

}  // namespace
}  // namespace tessel
