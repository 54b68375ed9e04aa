/*
 * Checks how Mach-O files and universal files turn into a tree of named entries, and how the
 * reading code below that tree treats damaged input. The tree tests mount a fixture with
 * mount_thin or mount_fat, walk it by entry name with child_at, and compare names and contents.
 * The reader and context tests work without a tree: they parse a fixture, or build a file in
 * memory with macho64 and segment64, and look at the decoded records. Most expectations are
 * literal entry names and messages, so changing the numbering, order or wording of the output
 * breaks them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "macho/tree/fat_tree.hpp"
#include "macho/tree/context.hpp"
#include "macho/tree/macho_tree.hpp"
#include "macho_test_support.hpp"
#include "macho/read/fat_view.hpp"
#include "macho/read/function_starts.hpp"
#include "macho/read/view.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::contents_of;
using testing::child_at;
using testing::child_names;
using testing::children_of;
using testing::is_empty_file;
using testing::mount_fat;
using testing::mount_thin;
using testing::MountedMacho;
using testing::parse_fixture;
using testing::read_fixture;

using Names = std::vector<std::string>;

// Reads the error file directly under `directory`; an error deeper down is not looked for. Callers
// thereby check both that the entry exists under its reserved name and what it says.
std::string error_text(const Node& directory) {
  return contents_of(child_at(directory, {std::string(ERROR_FILE_NAME)}));
}

// Shared by the x86_64 and arm64 executables, which differ by one trailing command. The index has
// two digits because the list passes ten entries; the number is part of the entry name, so a
// command inserted in the middle renames all that follow.
const Names EXECUTABLE_COMMANDS = {
    "00 LC_SEGMENT_64 (__PAGEZERO)",
    "01 LC_SEGMENT_64 (__TEXT)",
    "02 LC_SEGMENT_64 (__DATA_CONST)",
    "03 LC_SEGMENT_64 (__DATA)",
    "04 LC_SEGMENT_64 (__LINKEDIT)",
    "05 LC_DYLD_INFO_ONLY",
    "06 LC_SYMTAB",
    "07 LC_DYSYMTAB",
    "08 LC_LOAD_DYLINKER",
    "09 LC_UUID",
    "10 LC_BUILD_VERSION",
    "11 LC_SOURCE_VERSION",
    "12 LC_MAIN",
    "13 LC_LOAD_DYLIB",
    "14 LC_FUNCTION_STARTS",
    "15 LC_DATA_IN_CODE",
};

TEST(MachoTree, ExecutableHasHeaderLoadCommandsAndSegments) {
  MountedMacho x86 = mount_thin("exe_x86_64");
  MountedMacho arm = mount_thin("exe_arm64");
  // A copy is extended because the shared list is const and still has to match the x86_64 file,
  // which carries no signature command.
  Names arm_commands = EXECUTABLE_COMMANDS;
  arm_commands.push_back("16 LC_CODE_SIGNATURE");

  // Pointers, because an initializer list of MountedMacho values would copy each fixture, and a
  // copied tree could still refer to the bytes of the original.
  for (const MountedMacho* mounted : {&x86, &arm}) {
    EXPECT_EQ(child_names(mounted->root),
              (Names{"00 Header (mach-o, 64bit)", "01 LoadCommands", "02 Segments", "summary"}));
    const Node& header = child_at(mounted->root, {"00 Header (mach-o, 64bit)"});
    EXPECT_EQ(child_names(header), (Names{"header.raw", "header.human_readable"}));
    // The magic is handed over as read big-endian, so the little-endian file shows its swapped name.
    EXPECT_NE(contents_of(child_at(header, {"header.human_readable"})).find(" MH_CIGAM64 "), std::string::npos);
    // The raw rendering gives the magic as a number in its native form, 0xfeedfacf, although the
    // readable rendering of the same field shows the swapped name. The two files are meant to
    // differ here.
    EXPECT_NE(contents_of(child_at(header, {"header.raw"})).find(" 0xfeedfacf "), std::string::npos);
    // An executable made of known command kinds must leave this record empty. The "commands"
    // fixture below shows the opposite case, where one unknown kind is recorded.
    EXPECT_TRUE(mounted->unsupported.items().empty());
  }
  EXPECT_EQ(child_names(child_at(x86.root, {"01 LoadCommands"})), EXECUTABLE_COMMANDS);
  EXPECT_EQ(child_names(child_at(arm.root, {"01 LoadCommands"})), arm_commands);
}

TEST(MachoTree, LoadCommandDirectoriesHoldTheirRenderings) {
  MountedMacho arm = mount_thin("exe_arm64");
  const Node& commands = child_at(arm.root, {"01 LoadCommands"});
  const Names both = {"human_readable", "raw"};
  const Names raw = {"raw"};
  const Names dyld_info = {"raw", "rebase", "bind", "weak_bind", "lazy_bind", "exports"};
  // Sorts each command into one of three expected file sets. Segments are matched with find
  // because their name continues with "(__TEXT)" or the like, while the others must end in the
  // kind, which keeps LC_LOAD_DYLINKER from passing as LC_LOAD_DYLIB.
  for (const Node& command : children_of(commands)) {
    bool has_symbolic = command.name.find("LC_SEGMENT_64") != std::string::npos ||
                        command.name.ends_with("LC_BUILD_VERSION") ||
                        command.name.ends_with("LC_SOURCE_VERSION") || command.name.ends_with("LC_LOAD_DYLIB");
    const bool has_tables = command.name.ends_with("LC_DYLD_INFO_ONLY");
    // The table check comes first, so LC_DYLD_INFO_ONLY expects its five table files next to raw.
    // A command in neither group has nothing to show symbolically and expects raw alone.
    EXPECT_EQ(child_names(command), has_tables ? dyld_info : has_symbolic ? both : raw) << command.name;
  }
  const Node& text_segment = child_at(commands, {"01 LC_SEGMENT_64 (__TEXT)"});
  // Both renderings come from one number: protection 5 is read (1) plus execute (4) without write
  // (2), hence r-x here and a plain 5 in raw.
  EXPECT_NE(contents_of(child_at(text_segment, {"human_readable"})).find("  maxprot r-x\n"), std::string::npos);
  EXPECT_NE(contents_of(child_at(text_segment, {"raw"})).find("  maxprot 5\n"), std::string::npos);
  EXPECT_NE(contents_of(child_at(commands, {"11 LC_SOURCE_VERSION", "human_readable"})).find("version 1300.10.5\n"),
            std::string::npos);
}

TEST(MachoTree, BigEndian32BitFileIsReadSwapped) {
  MountedMacho mounted = mount_thin("be32");
  EXPECT_EQ(child_names(mounted.root), (Names{"00 Header (mach-o, 32bit)", "01 LoadCommands", "02 Segments"}));
  std::string header = contents_of(child_at(mounted.root, {"00 Header (mach-o, 32bit)", "header.human_readable"}));
  // The columns after the file type are the command count, 4, and the size of the command table,
  // 204 bytes. Read in the wrong byte order, 4 would become 0x04000000, so this line alone already
  // proves the swap.
  EXPECT_NE(header.find(" MH_MAGIC      PPC        ALL     EXECUTE     4        204 "), std::string::npos)
      << header;
  const Node& commands = child_at(mounted.root, {"01 LoadCommands"});
  EXPECT_EQ(child_names(commands), (Names{"0 LC_SEGMENT (__TEXT)", "1 LC_SYMTAB", "2 LC_UUID", "3 LC_FUNCTION_STARTS"}));
  std::string segment = contents_of(child_at(commands, {"0 LC_SEGMENT (__TEXT)", "raw"}));
  // These values catch a field that was left unswapped. The address 0x1000 is stored as 00 00 10
  // 00 and would come out as 0x100000; the file size 512 is stored as 00 00 02 00 and would come
  // out as 131072.
  EXPECT_NE(segment.find("   vmaddr 0x00000000001000\n"), std::string::npos) << segment;
  EXPECT_NE(segment.find(" filesize 512\n"), std::string::npos) << segment;
}

// Four or five commands are numbered with one digit, while the lists of eleven and more in this
// suite get two. The fixtures also cover both header widths, with the 32-bit object using
// LC_SEGMENT and a version-minimum command.
TEST(MachoTree, RelocatableObjectsNumberTheirFewCommandsWithoutPadding) {
  struct Case {
    std::string fixture;
    std::string header;
    Names commands;
  };
  const std::vector<Case> cases = {
      {"obj_x86_64.o", "00 Header (mach-o, 64bit)",
       {"0 LC_SEGMENT_64", "1 LC_BUILD_VERSION", "2 LC_SYMTAB", "3 LC_DYSYMTAB"}},
      {"obj_arm64.o", "00 Header (mach-o, 64bit)",
       {"0 LC_SEGMENT_64", "1 LC_BUILD_VERSION", "2 LC_LINKER_OPTIMIZATION_HINT", "3 LC_SYMTAB",
        "4 LC_DYSYMTAB"}},
      {"obj_i386.o", "00 Header (mach-o, 32bit)",
       {"0 LC_SEGMENT", "1 LC_VERSION_MIN_MACOSX", "2 LC_SYMTAB", "3 LC_DYSYMTAB"}},
  };
  for (const Case& c : cases) {
    MountedMacho mounted = mount_thin(c.fixture);
    // The three entries each root has. The summary is added according to the command at index 1,
    // which is where all three cases hold their platform command, so a new case needs at least two
    // commands and the platform one in that position.
    Names names = {c.header, "01 LoadCommands", "02 Segments"};
    // LC_BUILD_VERSION names the platform and tools, which the summary collects.
    if (c.commands[1] == "1 LC_BUILD_VERSION") names.push_back("summary");
    EXPECT_EQ(child_names(mounted.root), names) << c.fixture;
    EXPECT_EQ(child_names(child_at(mounted.root, {"01 LoadCommands"})), c.commands) << c.fixture;
  }
}

TEST(MachoTree, DylibShowsItsIdentity) {
  MountedMacho mounted = mount_thin("libtessel.dylib");
  const Node& id = child_at(mounted.root, {"01 LoadCommands", "05 LC_ID_DYLIB"});
  EXPECT_EQ(child_names(id), (Names{"human_readable", "raw"}));
  // Offset 24 is the length of the fixed fields of a dylib command, so the name starts right
  // behind them. Index 0 is the readable file, in the order checked just above.
  EXPECT_NE(contents_of(children_of(id)[0]).find("name /usr/local/lib/libtessel.dylib (offset 24)"), std::string::npos);
}

// Mixes good, unknown and broken commands in one table. Each broken one becomes a directory
// holding an error file, and its neighbours keep their index and their content.
TEST(MachoTree, UnsupportedAndDamagedCommandsKeepTheirPlace) {
  MountedMacho mounted = mount_thin("commands");
  const Node& commands = child_at(mounted.root, {"01 LoadCommands"});
  // One row per command in table order. `files` lists the entry's children in order, and the text
  // belongs to the first of them.
  struct Expected {
    std::string name;
    Names files;
    std::string first_file_text;  // empty: not compared
  };
  // Offsets in the messages count from the start of the file. LC_UUID is at 248: the 32-byte
  // header, two segments of 72, then commands of 32, 16 and 24 bytes. It claims 16 bytes, too few
  // for its fields but enough to step over, so LC_ID_DYLIB is found at 264.
  const std::vector<Expected> expected = {
      {"00 LC_SEGMENT_64 (__AB)", {"human_readable", "raw"}, ""},
      {"01 LC_SEGMENT_64", {"human_readable", "raw"}, ""},
      {"02 LC_RPATH", {"raw"}, "     cmd LC_RPATH\n cmdsize 32\n    path @loader_path/lib (offset 12)\n"},
      {"03 LC_0x50", {"raw", "command.hex"}, "     cmd LC_0x50\n cmdsize 16\n"},
      {"04 LC_RPATH", {"raw"}, "     cmd LC_RPATH\n cmdsize 24\n    path /opt/lib (offset 12)\n"},
      {"05 LC_UUID", {std::string(ERROR_FILE_NAME)},
       "Cannot read command: Invalid Mach-O command size: LC_UUID at offset 248: cmdsize 16 is less than the 24 "
       "bytes of its fixed fields"},
      {"06 LC_ID_DYLIB", {std::string(ERROR_FILE_NAME)},
       "cannot read LD_IC_DYLIB: LC_ID_DYLIB at offset 264: cmdsize 16 is less than the 24 bytes of its fixed "
       "fields"},
      {"07 LC_LOAD_DYLIB", {std::string(ERROR_FILE_NAME)}, "Invalid load command string offset"},
      {"08 LC_LOAD_DYLINKER", {std::string(ERROR_FILE_NAME)}, "Invalid load command string offset"},
      {"09 LC_BUILD_VERSION", {std::string(ERROR_FILE_NAME)}, "Cannot read BuildToolVersion"},
      {"10 LC_SOURCE_VERSION", {"human_readable", "raw"}, ""},
  };
  // Has to stop the test on a mismatch, since the loop uses one index for both the expected rows
  // and the actual children.
  ASSERT_EQ(children_of(commands).size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Node& entry = children_of(commands)[i];
    EXPECT_EQ(entry.name, expected[i].name);
    EXPECT_EQ(child_names(entry), expected[i].files) << entry.name;
    if (!expected[i].first_file_text.empty()) {
      // Compares the whole text rather than searching in it, so even the column alignment of the
      // raw listing and the missing final newline of an error message count.
      EXPECT_EQ(contents_of(children_of(entry)[0]), expected[i].first_file_text) << entry.name;
    }
  }
  // The kind with no public definition is shown by its number and bytes, and recorded.
  EXPECT_NE(contents_of(child_at(commands, {"03 LC_0x50", "command.hex"})).find("50 00 00 00 10 00 00 00"),
            std::string::npos);
  // The record is a set of descriptions, each naming the sort of item and its kind. The damaged
  // commands of this fixture are of known kinds, so they yield error files but no item here.
  EXPECT_EQ(mounted.unsupported.items(), (std::set<std::string>{"load command LC_0x50"}));
}

// Separates a table whose size cannot be right, where nothing is walked, from a walk that breaks
// off part-way. In the second case the commands already read stay, and the error file follows as
// the last entry.
TEST(MachoTree, DamagedLoadCommandTableEndsTheWalkWithAnErrorFile) {
  struct Case {
    std::string fixture;
    Names commands;
    std::string error;
    // True when the table is refused as a whole: the segments then cannot be known either, so
    // their directory repeats the error. After a partial walk they are listed from the commands
    // that were read, and these fixtures have no segment among those.
    bool segments_hold_error;
  };
  const std::string table_error = "Cannot read load commands: Invalid Mach-O load command table size";
  const std::vector<Case> cases = {
      {"table_too_big", {std::string(ERROR_FILE_NAME)}, table_error, true},
      {"bad_cmdsize",
       {"0 LC_UUID", std::string(ERROR_FILE_NAME)},
       "Cannot deference load command: Invalid Mach-O load command size",
       false},
      {"missing_command",
       {"0 LC_UUID", "1 LC_SOURCE_VERSION", std::string(ERROR_FILE_NAME)},
       "Cannot deference load command: Invalid Mach-O load command header",
       false},
  };
  for (const Case& c : cases) {
    MountedMacho mounted = mount_thin(c.fixture);
    EXPECT_EQ(child_names(mounted.root), (Names{"00 Header (mach-o, 64bit)", "01 LoadCommands", "02 Segments"}))
        << c.fixture;
    const Node& commands = child_at(mounted.root, {"01 LoadCommands"});
    EXPECT_EQ(child_names(commands), c.commands) << c.fixture;
    EXPECT_EQ(error_text(commands), c.error) << c.fixture;
    const Node& segments = child_at(mounted.root, {"02 Segments"});
    if (c.segments_hold_error) {
      EXPECT_EQ(error_text(segments), c.error) << c.fixture;
    } else {
      // A list without entries is mounted as an empty file, not as an empty directory, so
      // child_names would be the wrong question here.
      EXPECT_TRUE(is_empty_file(segments)) << c.fixture;
    }
  }
}

TEST(MachoContext, BigEndianFileGivesSymbolMapTextAddressAndFunctionStarts) {
  // Must stay alive to the end of the test: the symbol names compared below are string views,
  // which own no characters.
  std::vector<uint8_t> bytes = read_fixture("macho/be32");
  auto view = std::make_shared<const MachoView>(parse_fixture(bytes, false));
  // Refers into the parsed view, which the shared pointer above keeps alive while the table and
  // the iterator taken from it are in use.
  const LoadCommandTable& table = view->load_commands;
  UnsupportedItems unsupported;
  MachoContext macho = make_macho_context(view, table.commands, unsupported);
  // Set for a big-endian file, the opposite of the byte order most fixtures here have.
  EXPECT_TRUE(macho.swapped);
  auto symtab = std::find_if(table.commands.begin(), table.commands.end(),
                             [](const LoadCommandRef& command) { return command.cmd == LC_SYMTAB; });
  ASSERT_NE(symtab, table.commands.end());
  // The symbol table command follows the one segment command. Its 124 bytes are 56 of fixed fields
  // plus one 68-byte section header, the 32-bit sizes; the 64-bit sizes of 72 and 80 would put it
  // elsewhere.
  EXPECT_EQ(symtab->offset, MACH_HEADER_SIZE_32 + 124);
  EXPECT_TRUE(std::holds_alternative<SymtabCommand>(symtab->record));
  // The fixture lists four commands and LC_DYSYMTAB is not among them, so the optional must stay
  // empty rather than hold a zeroed record.
  EXPECT_FALSE(macho.dysymtab.has_value());

  DisasmContext disasm = make_disasm_context(*view, table.commands);
  EXPECT_EQ(disasm.cputype, 18u);
  // The same 0x1000 that the tree shows as vmaddr of __TEXT. It is also the base of the symbol
  // map, whose keys are absolute addresses.
  EXPECT_EQ(disasm.text_address, 0x1000u);
  EXPECT_EQ(disasm.symbols.base, 0x1000u);
  // Data 10 00 20 80 80: the zero repeats 0x10 and the unfinished last number is dropped.
  EXPECT_EQ(disasm.function_starts(), (std::vector<uint64_t>{0x10, 0x30}));
  // Two names on one address in table order; the symbol with an empty name is left out.
  EXPECT_EQ(disasm.symbols.names_by_address,
            (std::unordered_map<uint64_t, std::vector<std::string_view>>{{0x1110, {"_main", "_start"}}}));
}

TEST(MachoContext, ExecutableFunctionStartsMeetItsSymbols) {
  std::vector<uint8_t> bytes = read_fixture("macho/exe_arm64");
  MachoView view = parse_fixture(bytes, true);
  DisasmContext disasm = make_disasm_context(view, view.load_commands.commands);
  EXPECT_EQ(disasm.text_address, 0x100000000u);
  // Stops the test if the count is wrong. With an empty list the loop below would check nothing
  // and still pass.
  ASSERT_EQ(disasm.function_starts().size(), 2u);  // helper and main
  for (uint64_t start : disasm.function_starts()) {
    // Starts are offsets from the text address, while symbols are keyed by absolute address. The
    // two meet only after the addition: a start of 0x400 would be looked up at 0x100000400.
    EXPECT_TRUE(disasm.symbols.names_by_address.contains(disasm.text_address + start)) << start;
  }
}

// The data is a row of ULEB128 numbers, each the distance from the previous start; seven bits per
// byte, low bits first, with the top bit announcing another byte. A distance of zero adds no
// start, and decoding ends at the first number that is unfinished or too large, keeping what came
// before.
TEST(MachoFunctionStarts, RunningSumsWithoutRepeats) {
  struct Case {
    std::vector<uint8_t> data;
    std::vector<uint64_t> starts;
  };
  // In the fourth row, 80 01 is 0 + (1 << 7) = 0x80, and the following 4 gives 0x84. In the
  // wrapping row the sum 0 is still listed, because what is left out is a zero distance, not a
  // zero sum. Nine bytes carry 63 bits, so a tenth can add just one more.
  const std::vector<Case> cases = {
      {{}, {}},
      {{0x10, 0x00, 0x20}, {0x10, 0x30}},
      {{0x10, 0x80}, {0x10}},
      {{0x80, 0x01, 0x04}, {0x80, 0x84}},
      // The largest ten-byte number, then one more: the sum wraps to 0.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x01}, {UINT64_MAX, 0}},
      // A tenth byte above 1 would need more than 64 bits.
      {{0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, {0x08}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_function_starts(c.data), c.starts);
}

// A little-endian 64-bit header followed by the given command words.
std::vector<uint8_t> macho64(uint32_t ncmds, const std::vector<uint32_t>& command_words) {
  // The command count comes from the caller, but the table size is computed from the words given.
  // A test can thus promise more commands than the words hold, while the table itself still fits
  // the file.
  std::vector<uint32_t> words = {MH_MAGIC_64, 0x01000007, 3, 1, ncmds,
                                 static_cast<uint32_t>(command_words.size() * 4), 0, 0};
  words.insert(words.end(), command_words.begin(), command_words.end());
  std::vector<uint8_t> bytes;
  for (uint32_t word : words) {
    // Lowest byte first, so the magic 0xfeedfacf is stored as cf fa ed fe.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
  }
  return bytes;
}

// A segment command with an empty name and all other fields zero, claiming `nsects` sections
// whether or not cmdsize leaves room for them. cmdsize has to be a multiple of 4 and at least 68,
// since word 16 is written without a check.
std::vector<uint32_t> segment64(uint32_t cmdsize, uint32_t nsects) {
  std::vector<uint32_t> words(cmdsize / 4, 0);
  words[0] = LC_SEGMENT_64;
  words[1] = cmdsize;
  // Word 16 is byte 64, where a 64-bit segment command keeps its section count, after the name,
  // four 8-byte fields and two protections.
  words[16] = nsects;
  return words;
}

// Symbols whose names can and cannot be read: symbol 0 has a name, symbol 1 a name
// offset past the strings; 5 is past the table.
struct IndirectSymbolsFixture {
  // Offset 1 yields "_a", and the array ends after 4 bytes, so symbol 1 with offset 100 cannot be
  // read. Members are initialized in the order they are declared: the strings must come before the
  // view whose lambda reads them, and the view before the symbols built on it.
  std::vector<uint8_t> strings = {0, '_', 'a', 0};
  std::shared_ptr<MachoView> view = [this] {
    auto made = std::make_shared<MachoView>();
    made->file = ByteReader(strings, false);
    made->strings = ByteRange{0, strings.size()};
    made->symbols = {MachoSymbol{1, 0, 0, 0, 0}, MachoSymbol{100, 0, 0, 0, 0}};
    return made;
  }();
  MachoSymbols symbols{view};

  // The table of `entries`, stored in the byte order given.
  IndirectSymbolTable table(const std::vector<uint32_t>& entries, bool big_endian = false) {
    // Each call stores its bytes in a new element, so tables made earlier keep their own data.
    std::vector<uint8_t>& bytes = stored.emplace_back();
    for (uint32_t entry : entries) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(entry >> (big_endian ? 24 - 8 * i : 8 * i)));
    }
    return IndirectSymbolTable(ByteReader(bytes, big_endian), symbols);
  }
  // A list, because adding an element leaves the existing ones where they are. The vector a
  // previous call passed to its ByteReader is therefore not moved while the fixture lives.
  std::list<std::vector<uint8_t>> stored;
};

// An index past the symbol table outranks an unreadable name, wherever each stands: {1, 5, 1}
// reports the index fault although the name fault comes first.
TEST(MachoContext, IndirectSymbolTableFindsItsWorstFaultAndWhereFaultsStart) {
  IndirectSymbolsFixture fixture;
  struct Case {
    std::vector<uint32_t> entries;
    IndirectEntryFault worst;
    // Holds the value of the first faulty entry, not its position: {5, 1} expects 5, although that
    // entry is at position 0.
    std::optional<uint32_t> first_faulty;
  };
  // Entries marked local or absolute refer to no symbol, so they are no fault. In
  // INDIRECT_SYMBOL_ABS | 7 the 7 is not looked up, even though the table has just two symbols.
  const Case cases[] = {
      {{0, INDIRECT_SYMBOL_LOCAL, INDIRECT_SYMBOL_ABS | 7}, IndirectEntryFault::None, std::nullopt},
      {{0, 1, 0}, IndirectEntryFault::SymbolName, 1},
      {{1, 5, 1}, IndirectEntryFault::SymbolIndex, 1},
      {{5, 1}, IndirectEntryFault::SymbolIndex, 5},
      {{}, IndirectEntryFault::None, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both byte orders must give the same entries and faults, as the stored bytes are the only
    // difference.
    for (bool big_endian : {false, true}) {
      const IndirectSymbolTable table = fixture.table(c.entries, big_endian);
      EXPECT_EQ(table.count(), c.entries.size());
      EXPECT_EQ(std::vector<uint32_t>(table.entries().begin(), table.entries().end()), c.entries);
      EXPECT_EQ(table.worst_fault(), c.worst) << ::testing::PrintToString(c.entries);
      EXPECT_EQ(table.first_faulty_entry(0, c.entries.size()), c.first_faulty) << ::testing::PrintToString(c.entries);
    }
  }
}

// Ranges are cut to the table, and a fault counts only inside the range asked for.
TEST(MachoContext, IndirectSymbolTableRanges) {
  IndirectSymbolsFixture fixture;
  // Faults sit at positions 1 (unreadable name) and 2 (index past the table), with good entries
  // around them, so the ranges below can include one, both or neither.
  const IndirectSymbolTable table = fixture.table({0, 1, 5, 0, INDIRECT_SYMBOL_LOCAL});
  struct Case {
    uint64_t start;
    uint64_t end;
    std::vector<uint32_t> entries;
    std::optional<uint32_t> first_faulty;
  };
  const Case cases[] = {
      {0, 5, {0, 1, 5, 0, INDIRECT_SYMBOL_LOCAL}, 1},
      {1, 2, {1}, 1},
      {2, 5, {5, 0, INDIRECT_SYMBOL_LOCAL}, 5},
      {3, 100, {0, INDIRECT_SYMBOL_LOCAL}, std::nullopt},
      {0, 1, {0}, std::nullopt},
      {2, 2, {}, std::nullopt},
      {100, 200, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.start << ", " << c.end << ")");
    // entries takes a start and a count, but first_faulty_entry takes a start and an end, hence
    // the subtraction. For [3, 100) the count of 97 is cut to the two entries left, and a start
    // past the table gives an empty span.
    const std::span<const uint32_t> entries = table.entries(c.start, c.end - c.start);
    EXPECT_EQ(std::vector<uint32_t>(entries.begin(), entries.end()), c.entries);
    EXPECT_EQ(table.first_faulty_entry(c.start, c.end), c.first_faulty);
  }
}

// A command is decoded only when it holds the whole fixed part of its kind.
TEST(MachoReader, DecodesEachKindWhenItsFixedPartFits) {
  struct Case {
    uint32_t cmd;
    uint32_t fixed_size;
  };
  // The sizes are those of the fixed structures, cmd and cmdsize included, without trailing data
  // such as names, sections or tool lists. A new kind belongs here with its own size.
  const Case cases[] = {
      {LC_SEGMENT, 56},         {LC_SEGMENT_64, 72},      {LC_SYMTAB, 24},         {LC_DYSYMTAB, 80},
      {LC_FUNCTION_STARTS, 16}, {LC_CODE_SIGNATURE, 16},  {LC_LOAD_DYLIB, 24},     {LC_ID_DYLIB, 24},
      {LC_ID_DYLINKER, 12},     {LC_UUID, 24},            {LC_DYLD_INFO_ONLY, 48}, {LC_SOURCE_VERSION, 16},
      {LC_BUILD_VERSION, 24},   {LC_MAIN, 24},            {LC_ENCRYPTION_INFO, 20}, {LC_ENCRYPTION_INFO_64, 24},
      {LC_NOTE, 40},            {LC_RPATH, 12},           {LC_SUB_CLIENT, 12},     {LC_VERSION_MIN_TVOS, 16},
      {LC_UNIXTHREAD, 8},       {LC_LINKER_OPTION, 12},   {LC_IDENT, 8},           {LC_FILESET_ENTRY, 32},
      {LC_ROUTINES, 40},        {LC_ROUTINES_64, 72},     {LC_PREBOUND_DYLIB, 20}, {LC_TWOLEVEL_HINTS, 16},
      {LC_IDFVMLIB, 20},        {LC_FVMFILE, 16},         {LC_SYMSEG, 16},         {LC_PREBIND_CKSUM, 12},
      {LC_ATOM_INFO, 16},
  };
  // Builds a zeroed little-endian command whose buffer is exactly as long as its cmdsize. The size
  // is written as one byte, so it must stay below 256. The buffer is gone on return, so callers
  // ask which alternative the record holds and read no contents.
  auto decoded = [](uint32_t cmd, uint32_t size) {
    std::vector<uint8_t> bytes(size, 0);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(cmd >> (8 * i));
    bytes[4] = static_cast<uint8_t>(size);
    return read_load_command(ByteReader(bytes, false), 0).record;
  };
  for (const Case& c : cases) {
    const LoadCommandRecord whole = decoded(c.cmd, c.fixed_size);
    EXPECT_FALSE(std::holds_alternative<std::monostate>(whole)) << c.cmd;
    EXPECT_FALSE(std::holds_alternative<TooShortCommand>(whole)) << c.cmd;
    // One byte less must already be refused. For LC_UNIXTHREAD and LC_IDENT, whose fixed part is
    // just cmd and cmdsize, that leaves seven bytes, so not even cmdsize is complete.
    EXPECT_TRUE(std::holds_alternative<TooShortCommand>(decoded(c.cmd, c.fixed_size - 1))) << c.cmd;
  }
  // LC_PREPAGE has no fields beyond cmd and cmdsize; a kind with no public definition
  // is not decoded.
  EXPECT_TRUE(std::holds_alternative<BareCommand>(decoded(LC_PREPAGE, 8)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(decoded(0x50, 16)));
}

// Faults that fail the whole parse, unlike the damaged commands of the next test: without a valid
// header or symbol table range, no view is returned.
TEST(MachoReader, RefusesWhatItCannotRead) {
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    std::string error;
  };
  std::vector<uint8_t> wrong_magic = macho64(0, {});
  // Turns the first magic byte from cf into ce, which makes it 0xfeedface, the 32-bit magic, while
  // the parser is told to expect 64 bits.
  wrong_magic[0] = 0xce;
  // A 64-bit header takes 32 bytes, so 31 is one short. In the last row the file is 32 + 24 = 56
  // bytes long and the command puts one symbol at offset 64, so the command itself is well formed
  // and what fails is the range it names.
  const std::vector<Case> cases = {
      {"short header", std::vector<uint8_t>(31, 0), "Invalid Mach-O header size or alignment"},
      {"32-bit magic read as 64-bit", wrong_magic, "Unsupported Mach-O header"},
      {"symbols beyond the file", macho64(1, {LC_SYMTAB, 24, 64, 1, 0, 0}),
       "Invalid Mach-O symbol table offset or size"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_macho(c.bytes, true);
    ASSERT_FALSE(parsed.ok()) << c.what;
    EXPECT_EQ(parsed.error().message, c.error) << c.what;
  }
}

// A command too short for its kind, or a broken command table, costs what cannot be
// read and no more: the commands before it (and after it, when its size can be
// trusted) are kept.
TEST(MachoReader, DamagedCommandsKeepWhatCanBeRead) {
  const std::vector<uint32_t> uuid = {LC_UUID, 24, 1, 2, 3, 4};
  // Joins whole commands into one run of words, so a broken command can be placed between intact
  // ones.
  auto joined = [](std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> words;
    for (const auto& part : parts) words.insert(words.end(), part.begin(), part.end());
    return words;
  };
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    // The needed size is the one the command should have had, not the number of bytes it lacks.
    // The length of this list is also the number of commands the walk must keep.
    std::vector<uint64_t> too_short_needs;  // by command kept: 0 when it was decoded
    std::string walk_error;                 // empty: the walk went through
  };
  const std::string size_error = "Cannot deference load command: Invalid Mach-O load command size";
  // Two sections need 72 + 2 * 80 = 232 bytes, but that command has 152. The cmdsize of 26 covers
  // a UUID, which is decoded, but leaves 2 of the 28 table bytes, too few for the next command's
  // header. Sizes of 0 and 0x1000 give no usable next position, so the walk ends there with the
  // earlier command kept.
  const std::vector<Case> cases = {
      {"segment cut to 16 bytes", macho64(3, joined({uuid, {LC_SEGMENT_64, 16, 0, 0}, uuid})), {0, 72, 0}, ""},
      {"segment shorter than its fixed part", macho64(1, {LC_SEGMENT_64, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       {72}, ""},
      {"section table beyond the command", macho64(2, joined({segment64(72 + 80, 2), uuid})), {72 + 2 * 80, 0}, ""},
      {"symtab cut to 16 bytes", macho64(2, joined({{LC_SYMTAB, 16, 0, 0}, uuid})), {24, 0}, ""},
      {"cmdsize not a multiple of 4", macho64(2, joined({{LC_UUID, 26, 1, 2, 3, 4, 5}})), {0},
       "Cannot deference load command: Invalid Mach-O load command header"},
      {"cmdsize 0", macho64(2, joined({uuid, {LC_UUID, 0, 0, 0}})), {0}, size_error},
      {"cmdsize past sizeofcmds", macho64(2, joined({uuid, {LC_UUID, 0x1000, 0, 0}})), {0}, size_error},
  };
  for (const Case& c : cases) {
    Result<MachoView> parsed = parse_macho(c.bytes, true);
    ASSERT_TRUE(parsed.ok()) << c.what;
    const LoadCommandTable& table = parsed->load_commands;
    ASSERT_EQ(table.commands.size(), c.too_short_needs.size()) << c.what;
    for (size_t i = 0; i < table.commands.size(); ++i) {
      const auto* too_short = std::get_if<TooShortCommand>(&table.commands[i].record);
      // get_if gives null for a command that was decoded, which counts as 0, the value the table
      // uses for "nothing was missing".
      EXPECT_EQ(too_short ? too_short->needed : 0, c.too_short_needs[i]) << c.what << " command " << i;
    }
    EXPECT_EQ(table.error ? table.error->message : "", c.walk_error) << c.what;
    // Whatever segment commands the cases contain are too short, and such a command must not add a
    // segment built from half its fields.
    EXPECT_TRUE(parsed->segments.empty()) << c.what;
  }
  // A table running past the end of the file is not walked at all.
  std::vector<uint8_t> past_the_file = macho64(1, uuid);
  // Drops the last 4 of 56 bytes while the header still announces 24 bytes of commands after its
  // own 32. Parsing succeeds all the same; the view just notes that the table does not fit.
  past_the_file.resize(past_the_file.size() - 4);
  Result<MachoView> cut = parse_macho(past_the_file, true);
  ASSERT_TRUE(cut.ok());
  EXPECT_FALSE(cut->load_commands.table_fits);
}

TEST(MachoTree, CommandCutShorterThanItsFieldsBecomesItsErrorEntry) {
  MountedMacho mounted = mount_thin("cut_command");
  EXPECT_EQ(child_names(mounted.root), (Names{"00 Header (mach-o, 64bit)", "01 LoadCommands", "02 Segments"}));
  const Node& commands = child_at(mounted.root, {"01 LoadCommands"});
  EXPECT_EQ(child_names(commands),
            (Names{"0 LC_SEGMENT_64 (__TEXT)", "1 LC_SEGMENT_64", "2 LC_SEGMENT_64 (__LINKEDIT)", "3 LC_SYMTAB"}));
  // Offset 184 is the 32-byte header plus a first segment of 152 bytes, which is 72 and one
  // 80-byte section. The short command's own 16 bytes are still used to reach the next one, so
  // __LINKEDIT and LC_SYMTAB are found.
  EXPECT_EQ(error_text(child_at(commands, {"1 LC_SEGMENT_64"})),
            "Cannot read command: Invalid Mach-O command size: LC_SEGMENT_64 at offset 184: cmdsize 16 is less than "
            "the 72 bytes of its fixed fields");
  // Segments are numbered by themselves, not by command index: __LINKEDIT is command 2 but segment
  // 1, because the cut command produced no segment.
  EXPECT_EQ(child_names(child_at(mounted.root, {"02 Segments"})), (Names{"0 __TEXT", "1 __LINKEDIT"}));
  EXPECT_EQ(child_names(child_at(mounted.root, {"02 Segments", "0 __TEXT", "0 __text"})),
            (Names{"header.raw", "header.human_readable", "data.hex", "__text.s"}));
}

// Counts error files in the whole subtree. The name is tested before the kind, as an error entry
// is a file and would otherwise return 0 with the other files.
size_t count_error_entries(const Node& node) {
  if (node.name == ERROR_FILE_NAME) return 1;
  if (testing::kind_of(node) != "directory") return 0;
  size_t count = 0;
  for (const Node& child : children_of(node)) count += count_error_entries(child);
  return count;
}

// The sections of a dSYM companion keep their headers; those whose segment keeps no
// bytes for them (offset 0) have no data, no listing and no error entry.
TEST(MachoTree, SectionsWithoutBytesInTheFileShowTheirHeadersOnly) {
  MountedMacho mounted = mount_thin("dsym_x86_64");
  // Looks through the entire tree, so a section that wrongly reports its absent bytes as an error
  // is caught even if it is not among the paths checked below.
  EXPECT_EQ(count_error_entries(mounted.root), 0u);
  const Names header_only = {"header.raw", "header.human_readable"};
  for (const Names& path : std::vector<Names>{{"02 Segments", "1 __TEXT", "0 __text"},
                                              {"02 Segments", "1 __TEXT", "4 __unwind_info"},
                                              {"02 Segments", "3 __DATA", "1 __data"}}) {
    EXPECT_EQ(child_names(child_at(mounted.root, path)), header_only) << path.back();
  }
  // __eh_frame is the one __TEXT section the companion keeps.
  EXPECT_EQ(child_names(child_at(mounted.root, {"02 Segments", "1 __TEXT", "5 __eh_frame"})),
            (Names{"header.raw", "header.human_readable", "data.hex"}));
  // The same holds for zero-fill sections, wherever their offset points.
  MountedMacho segments = mount_thin("segments");
  // Zero-fill sections occupy memory but no file bytes, so here the section type decides, not the
  // offset.
  EXPECT_EQ(child_names(child_at(segments.root, {"02 Segments", "2 __DATA", "4 __bss"})), header_only);
}

TEST(MachoReader, KeepsSegmentsAndSectionsInCommandOrder) {
  std::vector<uint8_t> bytes = read_fixture("macho/exe_x86_64");
  MachoView view = parse_fixture(bytes, true);
  Names segments;
  for (const MachoSegment& segment : view.segments) segments.push_back(std::string(as_text(name16_bytes(segment.segname))));
  EXPECT_EQ(segments, (Names{"__PAGEZERO", "__TEXT", "__DATA_CONST", "__DATA", "__LINKEDIT"}));
  // Must stop the test when there are no sections, because front and back of an empty vector are
  // undefined.
  ASSERT_FALSE(view.sections.empty());
  // Sections of all segments share one list, in the order of their segment commands: it opens with
  // the first one of __TEXT and closes with the last one of __DATA.
  EXPECT_EQ(as_text(name16_bytes(view.sections.front().sectname)), "__text");
  EXPECT_EQ(as_text(name16_bytes(view.sections.back().sectname)), "__data");
}

TEST(FatTree, UniversalFileHasOneThinTreePerArchitecture) {
  MountedMacho mounted = mount_fat("universal");
  EXPECT_EQ(child_names(mounted.root), (Names{"00 Header (mach-o, fat)", "00 X86_64", "01 ARM64"}));
  const Node& header = child_at(mounted.root, {"00 Header (mach-o, fat)"});
  EXPECT_EQ(child_names(header), (Names{"header.raw", "header.human_readable"}));
  // The file begins with ca fe ba be. Taken as little-endian that is 0xbebafeca, which is
  // FAT_CIGAM, while raw prints the big-endian value 0xcafebabe.
  EXPECT_EQ(contents_of(child_at(header, {"header.human_readable"})), "     magic FAT_CIGAM\n nfat_arch 2\n");
  EXPECT_EQ(contents_of(child_at(header, {"header.raw"})), "     magic 0xcafebabe\n nfat_arch 2\n");
  // The slices are the two relocatable objects.
  const std::vector<std::pair<std::string, Names>> slices = {
      {"00 X86_64", {"0 LC_SEGMENT_64", "1 LC_BUILD_VERSION", "2 LC_SYMTAB", "3 LC_DYSYMTAB"}},
      {"01 ARM64",
       {"0 LC_SEGMENT_64", "1 LC_BUILD_VERSION", "2 LC_LINKER_OPTIMIZATION_HINT", "3 LC_SYMTAB", "4 LC_DYSYMTAB"}},
  };
  for (const auto& [arch, commands] : slices) {
    const Node& slice = child_at(mounted.root, {arch});
    // A slice is planned like a file of its own, so its header, commands and segments start again
    // at 00 inside the architecture's directory.
    EXPECT_EQ(child_names(slice), (Names{"00 Header (mach-o, 64bit)", "01 LoadCommands", "02 Segments", "summary"}))
        << arch;
    EXPECT_EQ(child_names(child_at(slice, {"01 LoadCommands"})), commands) << arch;
  }
}

// FAT_MAGIC_64 files hold fat_arch_64 records and give the same tree.
TEST(FatTree, SixtyFourBitUniversalFileIsReadLikeAnyOther) {
  MountedMacho mounted = mount_fat("universal64");
  EXPECT_EQ(child_names(mounted.root), (Names{"00 Header (mach-o, fat)", "00 X86_64", "01 ARM64"}));
  const Node& header = child_at(mounted.root, {"00 Header (mach-o, fat)"});
  EXPECT_EQ(contents_of(child_at(header, {"header.human_readable"})), "     magic FAT_CIGAM_64\n nfat_arch 2\n");
  EXPECT_EQ(contents_of(child_at(header, {"header.raw"})), "     magic 0xcafebabf\n nfat_arch 2\n");
  // The counterpart with 32-bit records. Comparing command lists between the two shows that the
  // wider records lead to the same slices.
  MountedMacho thin = mount_fat("universal");
  for (const std::string arch : {"00 X86_64", "01 ARM64"}) {
    EXPECT_EQ(child_names(child_at(mounted.root, {arch, "01 LoadCommands"})),
              child_names(child_at(thin.root, {arch, "01 LoadCommands"})))
        << arch;
  }
  const std::vector<uint8_t> bytes = read_fixture("macho/universal64");
  const std::optional<FatHeader> fat = read_fat_header(bytes);
  ASSERT_TRUE(fat && fat->is64());
  const std::optional<FatArch> arm64 = read_fat_arch(bytes, *fat, 1);
  ASSERT_TRUE(arm64);
  EXPECT_EQ(arm64->cputype, CPU_TYPE_ARM64);
  EXPECT_EQ(arm64->offset, 1072u);
  // The alignment is an exponent: 3 means 2^3 = 8 bytes, and the offset 1072 is a multiple of 8.
  EXPECT_EQ(arm64->align, 3u);
  // The second record is 32 bytes long: cut to 60 bytes, it is outside the file.
  const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 60);
  // Records start behind the 8-byte header, so record 1 covers bytes 40 to 72 and does not fit
  // into 60, while record 0 ends at 40 and can still be read. A cut table therefore loses just the
  // records it cuts.
  EXPECT_FALSE(read_fat_arch(cut, *fat, 1));
  EXPECT_TRUE(read_fat_arch(cut, *fat, 0));
}

// Architecture names put a fixed 0 before the index instead of padding to a width, so the eleventh
// is 010 and not 10. Sorted as text it would land before 02, so the order comes from the list
// itself.
TEST(FatTree, ElevenArchitecturesKeepTheirPlainIndex) {
  MountedMacho mounted = mount_fat("fat_eleven");
  EXPECT_EQ(child_names(mounted.root),
            (Names{"00 Header (mach-o, fat)", "00 X86_64", "01 ARM64", "02 ARM64E", "03 X86_64Haswell", "04 I386",
                   "05 ARMV7", "06 PPC", "07 PPC64", "08 ARM64_32V8", "09 MIPS", "010 ARM64"}));
  // Each slice is a header without commands: its command and segment lists are empty files.
  const Node& last = child_at(mounted.root, {"010 ARM64"});
  EXPECT_EQ(child_names(last), (Names{"00 Header (mach-o, 64bit)", "01 LoadCommands", "02 Segments"}));
  EXPECT_TRUE(is_empty_file(child_at(last, {"01 LoadCommands"})));
  EXPECT_TRUE(is_empty_file(child_at(last, {"02 Segments"})));
}

// Each fault costs one architecture. With a readable record the entry keeps its architecture name,
// whether the slice has an unknown format or lies outside the file; without one there is no name
// to show, hence "unreadable".
TEST(FatTree, DamagedArchitecturesBecomeErrorEntries) {
  MountedMacho mounted = mount_fat("fat_damaged");
  EXPECT_EQ(child_names(mounted.root), (Names{"00 Header (mach-o, fat)", "00 X86_64", "01 ARM64", "02 unreadable"}));
  EXPECT_EQ(error_text(child_at(mounted.root, {"00 X86_64"})), "fat error: Unsupported file format");
  EXPECT_EQ(error_text(child_at(mounted.root, {"01 ARM64"})), "fat error: architecture slice is outside the file");
  EXPECT_EQ(error_text(child_at(mounted.root, {"02 unreadable"})),
            "fat error: architecture record is outside the file");
}

TEST(FatTree, HeaderOnlyFiles) {
  UnsupportedItems unsupported;
  // Stands in for the planner and fails the test when called, since none of these inputs has a
  // slice that could be handed over.
  const SlicePlanner no_slice_expected = [](Bytes, UnsupportedItems&) {
    ADD_FAILURE() << "a slice was planned";
    return std::vector<Node>{};
  };
  std::vector<uint8_t> no_architectures = {0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // build_fat_tree returns a plain list of entries, so a nameless directory is wrapped around it
  // to let child_names read it.
  EXPECT_EQ(child_names(dir_node("", build_fat_tree(no_architectures, unsupported, no_slice_expected))),
            (Names{"00 Header (mach-o, fat)"}));
  // Far more records promised than present: one entry stands for the missing ones.
  std::vector<uint8_t> huge_count = {0xca, 0xfe, 0xba, 0xbe, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0};
  // The count claims 0xffffffff records, but 8 bytes follow the header and one record takes 20.
  // Had each missing record its own entry, the list would grow to over four billion.
  EXPECT_EQ(child_names(dir_node("", build_fat_tree(huge_count, unsupported, no_slice_expected))),
            (Names{"00 Header (mach-o, fat)", "00 unreadable"}));
  std::vector<uint8_t> too_short = {0xca, 0xfe, 0xba, 0xbe};
  // Four bytes hold the magic but not the count, so there is no header directory and the error
  // file is the first entry.
  EXPECT_EQ(contents_of(build_fat_tree(too_short, unsupported, no_slice_expected)[0]), "fat error: universal header is outside the file");
}

}  // namespace
}  // namespace tessel
