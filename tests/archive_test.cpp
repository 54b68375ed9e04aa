// Archives: the reader against `ar t` and `llvm-nm -A`, damaged archives, and the
// archive's tree against its members mounted alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "planner/planner.hpp"
#include "archive/read/archive.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::child_names;
using testing::children_of;
using testing::command_output;
using testing::contents_of;
using testing::fixture_path;
using testing::kind_of;
using testing::lines_of;
using testing::read_fixture;
using testing::ScratchDir;

// Checks the archive reader and the tree planned from an archive against answers obtained another
// way: listings by the LLVM tools under this path, byte strings built by hand, and trees of the
// same objects planned alone. The helpers bring both sides into one shape, sets of (symbol,
// member) pairs or lists of names, so that a test can compare them directly. The reader tests call
// `parse_archive`, while the tree and index tests go through `plan_bytes` and expand directories
// planned on demand where they need the whole tree. Members and planned files read the input
// later, so the byte vector has to outlive them.
constexpr const char* LLVM_BIN = "/usr/lib/llvm-16/bin/";

std::vector<std::string> member_names(const ParsedArchive& archive) {
  std::vector<std::string> names;
  for (const ArchiveMember& member : archive.members) names.push_back(member.name);
  return names;
}

// (symbol, member) of every symbol the archive's index lists.
std::set<std::pair<std::string, std::string>> indexed_symbols(const ParsedArchive& archive) {
  // The index refers to a member by the offset of its header, so the names are first keyed by that
  // offset.
  std::map<uint64_t, std::string> names;
  for (const ArchiveMember& member : archive.members) names[member.header_offset] = member.name;
  std::set<std::pair<std::string, std::string>> symbols;
  // The caller must have checked that `index` has a value. An offset that matches no member header
  // gives an empty member name here, which shows up as a difference from what nm lists instead of
  // being dropped.
  for (const ArchiveSymbol& symbol : archive.index->symbols) symbols.emplace(symbol.name, names[symbol.member_offset]);
  return symbols;
}

// (symbol, member) of every global definition `llvm-nm -A` lists: "archive:member: value T name".
std::set<std::pair<std::string, std::string>> nm_definitions(const std::string& archive) {
  // A set, because the index and nm may list the same symbols in different orders; only which
  // pairs occur is compared.
  std::set<std::pair<std::string, std::string>> symbols;
  for (const std::string& line : lines_of(command_output(std::string(LLVM_BIN) + "llvm-nm -A --defined-only -g '" +
                                                         archive + "'"))) {
    // In "gnu.a:add.o: 0 T f" the first ": " is at 11, and the search back from 10 finds the colon
    // at 5, so the member is the 5 characters from 6, "add.o". Searching backwards leaves the
    // archive's path out, however long it is.
    const size_t member_end = line.find(": ");
    const size_t member_start = line.rfind(':', member_end - 1) + 1;
    // The symbol is what follows the last space, so the value and type letter before it need no
    // parsing.
    symbols.emplace(line.substr(line.rfind(' ') + 1), line.substr(member_start, member_end - member_start));
  }
  return symbols;
}

// The members `llvm-ar t` lists; it names a thin archive's members by their full path.
std::vector<std::string> listed_members(const std::string& archive) {
  std::vector<std::string> names;
  // Thin members are listed below the archive's directory, so that directory is what their paths
  // are made relative to.
  const std::filesystem::path directory = std::filesystem::path(archive).parent_path();
  for (const std::string& line : lines_of(command_output(std::string(LLVM_BIN) + "llvm-ar t '" + archive + "'"))) {
    const std::filesystem::path name(line);
    // With the archive at /x/thin.a, "/x/add.o" becomes "add.o", the name the reader gives. The
    // step works on the text of the paths alone and touches no file. Names that are not absolute
    // stay as listed.
    names.push_back(name.is_absolute() ? name.lexically_relative(directory).string() : line);
  }
  return names;
}

// A member's bytes as `ar p` extracts them.
std::string extracted(const std::string& archive, const std::string& member) {
  return command_output(std::string(LLVM_BIN) + "llvm-ar p '" + fixture_path("archive/" + archive) + "' '" + member + "'");
}

// Runs each format through the same checks: no problems, the right flavor, the members in the
// order of the listing, the index against nm, and the bytes of each member against what the tool
// extracts.
TEST(ArchiveReader, ListsTheMembersArAndTheSymbolsNmFindInEveryFormat) {
  const std::vector<std::pair<std::string, ArchiveFlavor>> cases = {
      {"gnu.a", ArchiveFlavor::Gnu},     {"gnu_sym64.a", ArchiveFlavor::Gnu}, {"thin.a", ArchiveFlavor::Thin},
      {"bsd.a", ArchiveFlavor::Bsd},     {"darwin.a", ArchiveFlavor::Bsd},    {"darwin64.a", ArchiveFlavor::Bsd},
      {"mixed.a", ArchiveFlavor::Gnu},
  };
  for (const auto& [name, flavor] : cases) {
    SCOPED_TRACE(name);
    const std::string path = fixture_path("archive/" + name);
    // Kept in a variable of its own because the members' data is read from these bytes further
    // down, after parsing.
    const std::vector<uint8_t> bytes = read_fixture("archive/" + name);
    const ParsedArchive archive = parse_archive(bytes);
    EXPECT_TRUE(archive.problems.empty());
    EXPECT_EQ(archive.flavor, flavor);
    // Compared as lists, so a member out of order, missing or listed twice fails here, unlike the
    // symbols below, which are compared as sets.
    EXPECT_EQ(member_names(archive), listed_members(path));
    // Ends the test if there is no index, since `indexed_symbols` reads it without checking.
    ASSERT_TRUE(archive.index.has_value());
    EXPECT_EQ(indexed_symbols(archive), nm_definitions(path));
    for (const ArchiveMember& member : archive.members) {
      // A thin member's bytes stay in its own file.
      const std::string expected = flavor == ArchiveFlavor::Thin ? "" : extracted(name, member.name);
      // Comparing inside EXPECT_TRUE makes a failure print the member's name and not two object
      // files as text.
      EXPECT_TRUE(as_text(member.data) == expected) << member.name;
    }
  }
}

// The damage sits in the second member, whose header is at 0x5ec, so add.o before it must survive
// in each case. A bad size or magic drops the damaged member, while a bad long-name offset keeps
// it under its raw name "/9999", as its extent is still known.
TEST(ArchiveReader, DamagedArchivesKeepTheMembersBeforeTheDamageAndSayWhere) {
  struct Case {
    std::string fixture;
    std::vector<std::string> members;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"damaged_size.a", {"add.o"}, "Member size 1256 runs past the end of the archive at offset 0x5ec"},
      {"damaged_magic.a", {"add.o"}, "Bad magic in the member header at offset 0x5ec"},
      {"damaged_name.a", {"add.o", "/9999"}, "Name offset 9999 is outside the long-name table at offset 0x5ec"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.fixture);
    const std::vector<uint8_t> bytes = read_fixture("archive/" + test.fixture);
    const ParsedArchive archive = parse_archive(bytes);
    EXPECT_EQ(member_names(archive), test.members);
    // Exactly one problem is expected: a single damaged spot must not set off a row of follow-up
    // messages. The check also guards the access to the first element.
    ASSERT_EQ(archive.problems.size(), 1u);
    EXPECT_EQ(archive.problems[0].message, test.problem);
  }
}

// Copies by iterators, so NUL bytes inside the crafted strings are kept.
std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Builds a member header as text: the padded fields take 16 + 12 + 6 + 6 + 8 + 10 = 58 characters
// and the two closing ones make 60. The widths pad but do not cut, so a longer name or size would
// push the later fields out of place.
std::string header(const std::string& name, const std::string& size, const std::string& end = "`\n") {
  // 60 characters of header and the terminating NUL that snprintf writes.
  char field[61];
  std::snprintf(field, sizeof field, "%-16s%-12s%-6s%-6s%-8s%-10s%s", name.c_str(), "0", "0", "0", "644",
                size.c_str(), end.c_str());
  return field;
}

TEST(ArchiveReader, CraftedHeadersAndIndexesBecomeProblemsNotReadsOutside) {
  struct Case {
    std::string description;
    std::string bytes;
    std::vector<std::string> members;
    std::string problem;
  };
  // The explicit length keeps the NUL bytes, which a conversion from the bare literal would lose.
  // Read as little-endian, the number claims 16 bytes of records in a member that holds only these
  // 4.
  const std::string index_claiming_much = std::string("\x10\0\0\0", 4);
  // The magic takes 8 bytes and the faulty header follows at once, hence offset 0x8 throughout.
  // The GNU index count is big-endian, so its four bytes claim 0x1000 = 4096 symbols with nothing
  // behind them. That case expects a.o all the same: an unreadable index must not keep the members
  // after it from being read.
  const std::vector<Case> cases = {
      {"header cut short", "!<arch>\n" + header("a.o/", "2").substr(0, 30), {}, "Truncated member header at offset 0x8"},
      {"size not a number", "!<arch>\n" + header("a.o/", "12x"), {}, "Unreadable size '12x' in the member header at offset 0x8"},
      {"BSD name longer than the member", "!<arch>\n" + header("#1/40", "4") + "abcd", {},
       "Name length of '#1/40' runs past the member at offset 0x8"},
      {"index counting more symbols than it holds", "!<arch>\n" + header("/", "4") + std::string("\0\0\x10\0", 4) +
                                                       header("a.o/", "2") + "xy",
       {"a.o"}, "Unreadable symbol index at offset 0x8"},
      {"BSD index records past its end", "!<arch>\n" + header("__.SYMDEF/", "4") + index_claiming_much, {},
       "Unreadable symbol index at offset 0x8"},
      {"long name with no table", "!<arch>\n" + header("/0", "2") + "xy", {"/0"},
       "Name offset 0 is outside the long-name table at offset 0x8"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    const std::vector<uint8_t> bytes = text_bytes(test.bytes);
    const ParsedArchive archive = parse_archive(bytes);
    EXPECT_EQ(member_names(archive), test.members);
    ASSERT_EQ(archive.problems.size(), 1u);
    EXPECT_EQ(archive.problems[0].message, test.problem);
  }
}

TEST(ArchiveReader, ReadsASortedBsdIndexWithItsNameInTheData) {
  // The name has 16 characters and 4 NULs of padding, the 20 bytes that "#1/20" announces at the
  // start of the member's data.
  const std::string name = std::string("__.SYMDEF SORTED") + std::string(4, '\0');
  // Little-endian words: 8 bytes of records, then one record with string offset 0 and member
  // offset 0x6c, then 4 bytes of strings, "foo" and its NUL. That makes 20 bytes, and 40 together
  // with the name, which is the size in the header.
  const std::string index = std::string("\x08\0\0\0", 4) + std::string("\0\0\0\0", 4) + std::string("\x6c\0\0\0", 4) +
                            std::string("\x04\0\0\0", 4) + std::string("foo\0", 4);
  const std::string bytes = "!<arch>\n" + header("#1/20", "40") + name + index + header("a.o", "2") + "xy";
  // Confirms the offset written by hand into the index: 8 for the magic, 60 for the header and 40
  // for its data make 108, or 0x6c. If the layout above changes, this fails before the reader is
  // blamed.
  ASSERT_EQ(bytes.find("a.o"), 0x6cu);
  const std::vector<uint8_t> data = text_bytes(bytes);
  const ParsedArchive archive = parse_archive(data);
  EXPECT_TRUE(archive.problems.empty());
  EXPECT_EQ(archive.flavor, ArchiveFlavor::Bsd);
  ASSERT_TRUE(archive.index.has_value());
  // The kind is the name without its NUL padding.
  EXPECT_EQ(archive.index->kind, "__.SYMDEF SORTED");
  EXPECT_EQ(indexed_symbols(archive), (std::set<std::pair<std::string, std::string>>{{"foo", "a.o"}}));
  ASSERT_EQ(member_names(archive), std::vector<std::string>{"a.o"});
  EXPECT_EQ(as_text(archive.members[0].data), "xy");
}

// `node` with every directory planned on demand planned, as the writer and the live
// mount see it. The archives' members read the test's own bytes, so nothing else is held.
Node expanded(const Node& node) {
  // Takes the children by value, so those of a plain directory are copied and `node` stays as it
  // was. Each child is expanded in turn, which also reaches directories planned on demand inside
  // others.
  const auto with_expanded = [&node](std::vector<Node> children) {
    for (Node& child : children) child = expanded(child);
    return dir_node(node.name, std::move(children));
  };
  return std::visit(Overloaded{[&](const FileEntry&) { return node; },
                               [&](const Directory& directory) { return with_expanded(directory.children); },
                               [&](const LazyDirectory& lazy) { return with_expanded(lazy.children->plan().children); },
                               [&](const Link&) { return node; }},
                    node.kind);
}

TEST(ArchiveTree, MembersArePlannedOnlyWhenNeeded) {
  const std::vector<uint8_t> bytes = read_fixture("archive/gnu.a");
  const Node root = plan_bytes(bytes, "gnu.a");
  const Node& member = child_at(root, {"1 add.o"});
  const auto* lazy = std::get_if<LazyDirectory>(&member.kind);
  // Must hold before `lazy` is used below; the message tells which kind of node was found instead.
  ASSERT_NE(lazy, nullptr) << kind_of(member);
  // The size of the member's data is known before anything is planned; the writer uses it to weigh
  // progress and to pick out large directories.
  EXPECT_EQ(lazy->children->input_size, 1240u);
  // `child_names` takes a node, so the planned children are wrapped in a directory without a name.
  EXPECT_EQ(child_names(dir_node("", lazy->children->plan().children)),
            (std::vector<std::string>{"00 Header (elf, 64bit)", "01 Program Headers", "02 Section Headers", "summary"}));
}

// Two trees hold the same names and the same bytes everywhere.
void expect_same_tree(const Node& expected, const Node& actual, const std::string& path) {
  // A failed ASSERT leaves only this call, so a difference ends the comparison of one subtree
  // while its siblings are still compared. With the kinds equal, the test on `expected` below
  // holds for `actual` as well.
  ASSERT_EQ(kind_of(actual), kind_of(expected)) << path;
  if (!is_directory(expected)) {
    EXPECT_EQ(contents_of(actual), contents_of(expected)) << path;
    return;
  }
  // Equal name lists also mean equal counts, which keeps the index into the children of `actual`
  // in range.
  ASSERT_EQ(child_names(actual), child_names(expected)) << path;
  const std::vector<Node>& children = children_of(expected);
  for (size_t i = 0; i < children.size(); ++i) {
    expect_same_tree(children[i], children_of(actual)[i], path + "/" + children[i].name);
  }
}

// The thin archive is not among these, as it holds no member bytes that could be planned alone.
TEST(ArchiveTree, EachMemberHoldsTheTreeItHasWhenExtractedAndMountedAlone) {
  for (const char* name : {"gnu.a", "gnu_sym64.a", "bsd.a", "darwin.a", "darwin64.a"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = read_fixture(std::string("archive/") + name);
    const Node root = expanded(plan_bytes(bytes, name));
    const ParsedArchive archive = parse_archive(bytes);
    ASSERT_EQ(archive.members.size(), 2u);
    for (size_t i = 0; i < archive.members.size(); ++i) {
      const std::string member = extracted(name, archive.members[i].name);
      // An extraction that yields nothing would otherwise be compared as if it were an empty
      // member.
      ASSERT_FALSE(member.empty());
      const std::vector<uint8_t> member_bytes(member.begin(), member.end());
      const Node alone = plan_bytes(member_bytes, archive.members[i].name);
      // Directories of members are named by position, counted from 1, and then by name: the first
      // is "1 add.o".
      const Node& inside = child_at(root, {std::to_string(i + 1) + " " + archive.members[i].name});
      expect_same_tree(alone, inside, inside.name);
    }
  }
}

TEST(ArchiveTree, ListsTheHeaderMembersIndexAndProblemsOfTheArchive) {
  struct Case {
    std::string fixture;
    std::vector<std::string> top;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"gnu.a", {"0 Header (archive, gnu)", "1 add.o", "2 a_member_with_a_long_name.o", "index"}, ""},
      {"thin.a", {"0 Header (archive, thin)", "1 add.o", "2 a_member_with_a_long_name.o", "index"}, ""},
      {"mixed.a", {"0 Header (archive, gnu)", "1 add.o", "2 notes.txt", "index"}, ""},
      {"damaged_magic.a",
       {"0 Header (archive, gnu)", "1 add.o", std::string(ERROR_FILE_NAME), "index"},
       "Bad magic in the member header at offset 0x5ec\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.fixture);
    const std::vector<uint8_t> bytes = read_fixture("archive/" + test.fixture);
    const Node root = plan_bytes(bytes, test.fixture);
    // The whole list is compared in order, so an archive without problems is also shown to have no
    // error entry. The damaged one loses its second member but keeps its header and index.
    EXPECT_EQ(child_names(root), test.top);
    if (!test.error.empty()) {
      EXPECT_EQ(contents_of(child_at(root, {std::string(ERROR_FILE_NAME)})), test.error);
    }
  }
  // glibc ships libdl.a, librt.a and others as the magic alone.
  const std::string magic_alone = "!<arch>\n";
  const Node empty = plan_bytes(std::vector<uint8_t>(magic_alone.begin(), magic_alone.end()), "empty.a");
  EXPECT_EQ(child_names(empty), (std::vector<std::string>{"0 Header (archive, gnu)", "index"}));
  EXPECT_EQ(contents_of(child_at(empty, {"0 Header (archive, gnu)", "header"})),
            "Archive format:  gnu\nMembers:         0\nSymbol index:    none\n");

  const std::vector<uint8_t> gnu = read_fixture("archive/gnu.a");
  const Node root = plan_bytes(gnu, "gnu.a");
  const Node& symbols = child_at(root, {"0 Header (archive, gnu)", "symbol_index"});
  EXPECT_EQ(contents_of(child_at(symbols, {"human_readable"})),
            "add_numbers\tadd.o\nshared_counter\tadd.o\ntwice_the_sum\ta_member_with_a_long_name.o\n");
  // The raw form gives the offset of the member's header. The second follows from the first: 0xd8
  // is 216, and with 60 bytes of header and 1240 of data that gives 1516, or 0x5ec.
  EXPECT_EQ(contents_of(child_at(symbols, {"raw"})), "add_numbers\t0xd8\nshared_counter\t0xd8\ntwice_the_sum\t0x5ec\n");
}

TEST(ArchiveTree, ThinMembersAreNamedWithoutReadingTheirFiles) {
  ScratchDir dir;
  // The thin archive alone, away from the object files it names.
  std::filesystem::copy_file(fixture_path("archive/thin.a"), dir.path() + "/thin.a");
  // A status of 0 shows that absent object files are no error for a thin archive; without it there
  // would be no output to look at.
  ASSERT_EQ(testing::run_tessel("thin.a -o out", dir.path()).status, 0);
  EXPECT_EQ(testing::read_text(dir.path() + "/out/1 add.o/thin_member"),
            "Path: add.o\nSize: 1240\nThe member's bytes are in that file, beside the archive; they are not read.\n");
  EXPECT_EQ(testing::entries_below(dir.path() + "/out/2 a_member_with_a_long_name.o"),
            std::vector<std::string>{"thin_member"});
}

TEST(ArchiveTree, MembersThatAreNotObjectsGetAnErrorEntryAndUnsupportedItemsJoinAtTheTop) {
  const std::vector<uint8_t> mixed = read_fixture("archive/mixed.a");
  const Node mixed_root = expanded(plan_bytes(mixed, "mixed.a"));
  EXPECT_EQ(contents_of(child_at(mixed_root, {"2 notes.txt", std::string(ERROR_FILE_NAME)})),
            "Not an object file: Unknown file magic");

  const std::vector<uint8_t> foreign = read_fixture("archive/foreign.a");
  const Node root = expanded(plan_bytes(foreign, "foreign.a"));
  // Gathered from each object planned alone. As sets, a line that both objects report counts once
  // and the order of joining does not matter.
  std::set<std::string> expected;
  for (const char* member : {"elf/relocs_arm.o", "elf/relocs_riscv64.o"}) {
    const std::vector<uint8_t> bytes = read_fixture(member);
    const Node alone = plan_bytes(bytes, member);
    for (const std::string& line : lines_of(contents_of(child_at(alone, {"unsupported_items"})))) expected.insert(line);
  }
  std::set<std::string> joined;
  for (const std::string& line : lines_of(contents_of(child_at(root, {"unsupported_items"})))) joined.insert(line);
  EXPECT_EQ(joined, expected);
  for (const Node& member : children_of(root)) {
    // Skips plain files at the top, among them the joined `unsupported_items` itself; the loop
    // below checks that no directory keeps a list of its own.
    if (!is_directory(member)) continue;
    for (const Node& entry : children_of(member)) EXPECT_NE(entry.name, "unsupported_items") << member.name;
  }
}

TEST(ArchiveIndex, DefinitionsAndImportsAreThoseNmListsPerMember) {
  const std::vector<uint8_t> bytes = read_fixture("archive/gnu.a");
  const Node root = plan_bytes(bytes, "gnu.a");
  std::string defined;
  // The set is sorted by symbol and then by member, so the text must have its lines in that order
  // too.
  for (const auto& [symbol, member] : nm_definitions(fixture_path("archive/gnu.a"))) {
    defined += symbol + "\t" + member + "\n";
  }
  EXPECT_EQ(contents_of(child_at(root, {"index", "symbols"})), defined);
  // The symbol counts as an import of the member that uses it, even though add.o in the same
  // archive defines it.
  EXPECT_EQ(contents_of(child_at(root, {"index", "imports"})), "add_numbers\ta_member_with_a_long_name.o\n");
  // Relocatable objects have no dynamic section that would name needed libraries.
  EXPECT_EQ(contents_of(child_at(root, {"index", "needs"})), "");
}

// One line per member, as the member's own summary says, in the order of the paths.
TEST(ArchiveIndex, HardeningAndSizesHaveOneLinePerMemberWithItsSummaryFields) {
  const std::vector<uint8_t> bytes = read_fixture("archive/gnu.a");
  const Node root = plan_bytes(bytes, "gnu.a");
  const std::vector<std::string> hardening = lines_of(contents_of(child_at(root, {"index", "hardening"})));
  // Guards the two accesses by position. The lines are sorted by path, not by place in the
  // archive: '_' comes before 'd', so a_member_with_a_long_name.o precedes add.o, although add.o
  // is the first member.
  ASSERT_EQ(hardening.size(), 2u);
  EXPECT_TRUE(hardening[0].starts_with("a_member_with_a_long_name.o\trelro=none\tpie=rel\tnx=yes\t")) << hardening[0];
  EXPECT_TRUE(hardening[1].starts_with("add.o\trelro=none\tpie=rel\t")) << hardening[1];
  // The tree reads the bytes it was planned from whenever a file is produced.
  const std::vector<uint8_t> add_bytes = read_fixture("archive/add.o");
  const Node add = plan_bytes(add_bytes, "add.o");
  // Rebuilds the expected line from the summary table of the object planned alone, taking the
  // first two words of each row: "relro none" becomes a tab and "relro=none". Further columns are
  // ignored.
  std::string fields;
  for (const std::string& line : lines_of(contents_of(child_at(add, {"summary", "hardening"})))) {
    std::istringstream words(line);
    std::string name, value;
    words >> name >> value;
    // Leaves out the table's heading row, which starts with "Field".
    if (name != "Field") fields += "\t" + name + "=" + value;
  }
  // An exact match, so a field that is added, missing or in another order in either text fails
  // here.
  EXPECT_EQ(hardening[1], "add.o" + fields);
  const std::vector<std::string> sizes = lines_of(contents_of(child_at(root, {"index", "sizes"})));
  ASSERT_EQ(sizes.size(), 2u);
  // The file size is that of the object alone, without the archive's 60-byte member header. Only
  // the start of the line is compared, so the value of `code` is left open.
  EXPECT_TRUE(sizes[1].starts_with("add.o\tfile=" + std::to_string(read_fixture("archive/add.o").size()) + "\tcode="))
      << sizes[1];
}

}  // namespace
}  // namespace tessel
