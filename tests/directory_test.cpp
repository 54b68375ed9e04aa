// Whole directories: each object file's tree at its own path, links inside kept, the
// rest skipped with reasons; files planned only when looked into; the index across files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "directory/directory_tree.hpp"
#include "live/live_tree.hpp"
#include "test_support.hpp"
#include "writer/writer.hpp"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::command_output;
using testing::entries_below;
using testing::fixture_path;
using testing::kind_of;
using testing::ProgramRun;
using testing::read_text;
using testing::run_command;
using testing::run_tessel;
using testing::ScratchDir;

// A directory of objects, an archive, a text file, an empty directory and links: inside
// to a file and to a directory, outside, in a loop and to nothing.
struct SampleDirectory {
  // The members below have their initializers run before this body, so `input` already names a
  // path in the scratch directory. Only `input` is created here; `output` is left for the program
  // to make.
  SampleDirectory() {
    fs::create_directories(input + "/a");
    fs::create_directories(input + "/sub/deeper");
    fs::create_directories(input + "/empty_dir");
    fs::copy_file(fixture_path("elf/x86_64_pie"), input + "/a/x86_64_pie");
    fs::copy_file(fixture_path("archive/gnu.a"), input + "/lib.a");
    fs::copy_file(fixture_path("macho/exe_arm64"), input + "/sub/deeper/exe_arm64");
    { std::ofstream(input + "/readme.txt") << "plain text, not an object file\n"; }
    // A relative target is read from the directory that holds the link: this one starts at
    // `input`, while the next one needs ".." to climb out of `sub`.
    fs::create_symlink("a/x86_64_pie", input + "/link_in");
    fs::create_symlink("../lib.a", input + "/sub/link_up");
    fs::create_symlink("sub", input + "/dirlink");
    fs::create_symlink("readme.txt", input + "/link_to_text");
    // The fixture lies outside `input`, so this is the link that -L changes from a skipped entry
    // into a tree.
    fs::create_symlink(fixture_path("elf/x86_64_pie"), input + "/link_out");
    fs::create_symlink("loop2", input + "/loop1");
    fs::create_symlink("loop1", input + "/loop2");
    fs::create_symlink("nowhere", input + "/dangling");
  }
  // Must stay the first member: `input` and `output` are built from its path, and members are
  // initialized in the order of their declaration.
  ScratchDir dir;
  std::string input = dir.path() + "/in";
  std::string output = dir.path() + "/out";
};

// The two directories hold the same entries: the same links, and files of the same bytes.
void expect_same_entries(const std::string& expected, const std::string& actual) {
  // An empty expected tree would match an empty actual one and prove nothing, hence the check that
  // follows. Comparing the full lists also catches entries that only the actual tree has.
  const std::vector<std::string> entries = entries_below(expected);
  ASSERT_FALSE(entries.empty());
  ASSERT_EQ(entries_below(actual), entries);
  for (const std::string& entry : entries) {
    const fs::path want = fs::path(expected) / entry;
    const fs::path got = fs::path(actual) / entry;
    // The link test comes first because is_regular_file follows links: a link to a file would
    // otherwise be compared by the file's bytes, and a wrong target with equal contents would
    // pass.
    if (fs::is_symlink(want)) {
      EXPECT_EQ(fs::read_symlink(got), fs::read_symlink(want)) << entry;
    } else if (fs::is_regular_file(want)) {
      // Compared inside EXPECT_TRUE so that a mismatch prints the entry's name and not the full
      // contents of both files.
      EXPECT_TRUE(read_text(got) == read_text(want)) << entry;
    }
  }
}

TEST(DirectoryTree, EachObjectHoldsItsOwnTreeLinksStayInsideAndTheRestIsSkipped) {
  SampleDirectory sample;
  ASSERT_EQ(run_tessel("in -o out", sample.dir.path()).out, "Mounted 'in' at 'out'\n");
  for (const auto& [relative, fixture] : std::vector<std::pair<std::string, std::string>>{
           {"a/x86_64_pie", "elf/x86_64_pie"}, {"lib.a", "archive/gnu.a"}, {"sub/deeper/exe_arm64", "macho/exe_arm64"}}) {
    SCOPED_TRACE(relative);
    // The three fixtures are mounted here in turn. Since whole entry lists are compared, something
    // left from the fixture before would make the comparison fail.
    const std::string alone = sample.dir.path() + "/alone";
    ASSERT_EQ(run_tessel("'" + fixture_path(fixture) + "' -c -o '" + alone + "'").status, 0);
    expect_same_entries(alone, sample.output + "/" + relative);
  }
  // The links keep their relative text as written, and they still lead to the right place because
  // the output repeats the layout of the input.
  EXPECT_EQ(fs::read_symlink(sample.output + "/link_in"), "a/x86_64_pie");
  EXPECT_EQ(fs::read_symlink(sample.output + "/sub/link_up"), "../lib.a");
  EXPECT_EQ(fs::read_symlink(sample.output + "/dirlink"), "sub");
  // A directory without entries gets neither a directory in the output nor a line in `skipped`.
  EXPECT_FALSE(fs::exists(sample.output + "/empty_dir"));
  // The lines are in path order. `link_to_text` stays inside the directory, yet it is left out as
  // well, since its target has no tree that the link could lead to.
  EXPECT_EQ(read_text(sample.output + "/skipped"),
            "dangling\tdangling link (No such file or directory)\n"
            "link_out\tlink leads outside the directory (use -L to follow)\n"
            "link_to_text\tlink to a skipped entry\n"
            "loop1\tlink loop\n"
            "loop2\tlink loop\n"
            "readme.txt\tnot an object file (Unknown file magic)\n");
  // The full list is compared, so a new index file has to be added here too.
  EXPECT_EQ(entries_below(sample.output + "/index"),
            (std::vector<std::string>{"hardening", "imports", "modules", "needs", "packages", "producers", "sizes",
                                      "symbols", "symbols_demangled"}));
}

// With -L a link to a file outside shows that file at the link's path, in the tree and
// the index; links to directories outside, loops and dangling links stay left out.
TEST(DirectoryTree, FollowedLinksShowTheFilesOutsideAtTheLinksPaths) {
  SampleDirectory sample;
  // A directory outside, to set against `link_out`, which leads to a file outside: -L follows the
  // file and still leaves the directory out.
  fs::create_symlink("/usr", sample.input + "/dir_out");
  ASSERT_EQ(run_tessel("-L in -o out", sample.dir.path()).out, "Mounted 'in' at 'out'\n");
  const std::string alone = sample.dir.path() + "/alone";
  ASSERT_EQ(run_tessel("'" + fixture_path("elf/x86_64_pie") + "' -o '" + alone + "'").status, 0);
  expect_same_entries(alone, sample.output + "/link_out");
  // Compared with the run without -L, `link_out` is gone from the list, and the reason for
  // `dir_out` no longer suggests -L, which is already given.
  EXPECT_EQ(read_text(sample.output + "/skipped"),
            "dangling\tdangling link (No such file or directory)\n"
            "dir_out\tlink leads outside the directory\n"
            "link_to_text\tlink to a skipped entry\n"
            "loop1\tlink loop\n"
            "loop2\tlink loop\n"
            "readme.txt\tnot an object file (Unknown file magic)\n");
  // The index names the path of the link inside the directory, not the place of the file it leads
  // to.
  EXPECT_NE(read_text(sample.output + "/index/needs").find("libc.so.6\tlink_out\n"), std::string::npos);
}

TEST(DirectoryTree, AFileThatVanishesOrChangesAfterTheWalkGetsAnErrorEntry) {
  struct Case {
    std::string description;
    // Receives the full path of the object file and is called once the directory has been walked.
    std::function<void(const std::string&)> change;
    std::string error;
  };
  // The replacement text must be long enough for its magic to be read. A five-byte file, as in
  // ADirectoryWithoutObjectFilesIsWrittenWithANote, is reported with "Could not read file magic"
  // instead.
  const std::vector<Case> cases = {
      {"removed", [](const std::string& path) { fs::remove(path); }, "No such file or directory"},
      {"rewritten as text", [](const std::string& path) { std::ofstream(path) << "now text, long enough to read\n"; },
       "Not an object file: Unknown file magic"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    SampleDirectory sample;
    // The order is the point of the test: the walk accepts the file as an object, the change
    // follows, and only write_tree looks into the file. Changing it before this call would make it
    // a skipped entry.
    Result<DirectoryTree> tree = plan_directory(sample.input, "in", sample.dir.path());
    ASSERT_TRUE(testing::succeeded(tree));
    test.change(sample.input + "/a/x86_64_pie");
    fs::create_directory(sample.output);
    ASSERT_TRUE(testing::succeeded(write_tree(sample.output, tree->root)));
    // The file keeps its directory in the output, and the reason is written inside it. The archive
    // checked next shows that one failing file does not stop the others.
    EXPECT_EQ(read_text(sample.output + "/a/x86_64_pie/" + std::string(ERROR_FILE_NAME)), test.error);
    EXPECT_TRUE(fs::exists(sample.output + "/lib.a/0 Header (archive, gnu)/header"));
  }
}

TEST(DirectoryTree, ADirectoryWithoutObjectFilesIsWrittenWithANote) {
  ScratchDir dir;
  fs::create_directory(dir.path() + "/texts");
  { std::ofstream(dir.path() + "/texts/a.txt") << "text\n"; }
  // The shell joins both output streams, so the comparison below covers the note whichever stream
  // it is printed to, as well as its place after the "Mounted" line.
  const ProgramRun run = run_command("cd '" + dir.path() + "' && '" + TESSEL_BINARY + "' texts -o out 2>&1");
  // Finding no object file is not a failure: the output directory is still made, and `skipped`
  // explains why it is otherwise empty.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Mounted 'texts' at 'out'\nNo object file in 'texts'; 'out/skipped' says why each entry was left out\n");
  EXPECT_EQ(read_text(dir.path() + "/out/skipped"), "a.txt\tnot an object file (Could not read file magic)\n");
}

TEST(DirectoryTree, RefusesADirectoryThatCannotBeRead) {
  ScratchDir dir;
  // The message repeats the argument as typed, with its slash.
  EXPECT_EQ(run_tessel("missing/ -o out", dir.path()).out, "Cannot mount 'missing/': No such file or directory\n");
  fs::create_directory(dir.path() + "/closed");
  if (::geteuid() == 0) return;  // root reads every directory
  fs::permissions(dir.path() + "/closed", fs::perms::none);
  EXPECT_EQ(run_tessel("closed -o out", dir.path()).out, "Cannot mount 'closed': Permission denied\n");
}

TEST(DirectoryTree, DefaultOutputGoesBesideTheDirectory) {
  SampleDirectory sample;
  // The slash at the end is dropped before ".tessel" is added; otherwise the output would be
  // "in/.tessel", inside the directory being read. The message still shows both paths, the input
  // as typed.
  EXPECT_EQ(run_tessel("in/", sample.dir.path()).out, "Mounted 'in/' at 'in.tessel'\n");
  EXPECT_TRUE(fs::is_directory(sample.dir.path() + "/in.tessel/a/x86_64_pie"));
}

// A directory planned on demand that counts how often it was planned.
Node counted_directory(std::atomic<int>& plans) {
  return lazy_dir("lazy", LazyChildren{[&plans] {
                                         ++plans;
                                         std::vector<Node> children;
                                         children.push_back(file_node("inner", "planned"));
                                         return PlannedChildren{std::move(children), nullptr};
                                       },
                                       1});
}

TEST(LiveTree, PlansALazyDirectoryOnceWhenFirstLookedIntoNotWhenListedAbove) {
  std::atomic<int> plans = 0;
  std::vector<Node> children;
  children.push_back(counted_directory(plans));
  children.push_back(link_node("shortcut", "lazy/inner"));
  const Node root = dir_node("", std::move(children));
  const LiveTree tree(root);
  // Listing the root has to give the names and kinds of its children without planning them, which
  // the zero count below confirms.
  const ListingRef top = tree.listed(LiveTree::ROOT);
  ASSERT_EQ(top->children.size(), 2u);
  const LiveEntry* lazy = top->children[0];
  EXPECT_EQ(kind_of(*lazy->node), "lazy directory");
  EXPECT_EQ(kind_of(*top->children[1]->node), "link");
  EXPECT_EQ(plans, 0);
  std::vector<std::thread> readers;
  // Four lookups race for the same unplanned directory. Each must find `inner`, and the planning
  // must run once: a count above 1 would mean that two readers both took it as not yet planned.
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { EXPECT_TRUE(tree.lookup(lazy->number, "inner")); });
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(plans, 1);
  // A listing after the lookups reuses what they planned, so the count stays at 1.
  const ListingRef inside = tree.listed(lazy->number);
  ASSERT_EQ(inside->children.size(), 1u);
  EXPECT_EQ(inside->children[0]->name, "inner");
  EXPECT_EQ(plans, 1);
}

TEST(WriteTree, WritesLazyDirectoriesAndLinksWithAnyNumberOfThreads) {
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    // Declared inside the loop, so each thread count starts again from zero and must reach exactly
    // five.
    std::atomic<int> plans = 0;
    std::vector<Node> children;
    for (int i = 0; i < 5; ++i) {
      Node lazy = counted_directory(plans);
      // The helper gives the same name each time; the number makes five distinct siblings, `lazy0`
      // to `lazy4`.
      lazy.name += std::to_string(i);
      children.push_back(std::move(lazy));
    }
    children.push_back(link_node("shortcut", "lazy0/inner"));
    ScratchDir dir;
    WriteOptions options;
    options.threads = threads;
    ASSERT_TRUE(testing::succeeded(write_tree(dir.path(), dir_node("", std::move(children)), options)));
    EXPECT_EQ(plans, 5);
    // Read through the link, which works only if `lazy0/inner` was written as well, whichever
    // thread came to it.
    EXPECT_EQ(read_text(dir.path() + "/shortcut"), "planned");
    EXPECT_EQ(read_text(dir.path() + "/lazy4/inner"), "planned");
  }
}

// A set forgets order and repeats, so listings sorted by different rules can be compared. The last
// line counts even without a line feed at its end.
std::set<std::string> lines_set(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

TEST(DirectoryIndex, SymbolsAndNeedsOfSystemLibrariesAreThoseOfNmAndReadelf) {
  ScratchDir dir;
  const std::string input = dir.path() + "/libs";
  fs::create_directory(input);
  std::set<std::string> symbols;
  std::set<std::string> needs;
  // Real system libraries rather than fixtures: the expected sets come from nm and readelf run on
  // the same copies. On a system without these paths the test is skipped, not failed.
  for (const char* library : {"libz.so.1", "libm.so.6"}) {
    const fs::path system = fs::path("/usr/lib/x86_64-linux-gnu") / library;
    if (!fs::exists(system)) GTEST_SKIP() << system << " is not installed";
    // The copy is stored under the short library name, the name the index lines must then show,
    // even where the system path is a link to a file with a longer name.
    fs::copy_file(fs::canonical(system), input + "/" + library);
    for (const std::string& line :
         lines_set(command_output("nm -D --defined-only '" + input + "/" + library + "'"))) {
      // nm ends a line with the name, so the text after the last space is taken. A version is cut
      // at the first '@': "name@@V1" becomes "name", and several versions of one name fall
      // together in the set. Without an '@' the whole name stays.
      std::string name = line.substr(line.rfind(' ') + 1);
      symbols.insert(name.substr(0, name.find('@')) + "\t" + library);
    }
    for (const std::string& line : lines_set(command_output("readelf -d '" + input + "/" + library + "'"))) {
      const size_t start = line.find("(NEEDED)");
      if (start == std::string::npos) continue;
      // `open` is the position just behind the bracket: "(NEEDED) Shared library: [libc.so.6]"
      // yields "libc.so.6".
      const size_t open = line.find('[', start) + 1;
      needs.insert(line.substr(open, line.find(']', open) - open) + "\t" + library);
    }
  }
  ASSERT_EQ(run_tessel("libs -o out", dir.path()).status, 0);
  EXPECT_EQ(lines_set(read_text(dir.path() + "/out/index/symbols")), symbols);
  EXPECT_EQ(lines_set(read_text(dir.path() + "/out/index/needs")), needs);
  // Imports are not compared with another tool; this only checks that some line ends with the path
  // of libz.
  const std::string imports = read_text(dir.path() + "/out/index/imports");
  EXPECT_NE(imports.find("\tlibz.so.1\n"), std::string::npos);
}

// The demangled index lists the defined names that demangle, by their demangled form;
// C names stay out of it.
TEST(DirectoryIndex, DemangledSymbolsAreThoseThatDemangle) {
  ScratchDir dir;
  const std::string input = dir.path() + "/libs";
  fs::create_directory(input);
  for (const char* fixture : {"elf/notes_comdat.o", "elf/x86_64_object.o"}) {
    // The "elf/" of the fixture path is dropped, so both objects lie directly in `libs` and their
    // index lines hold bare file names.
    fs::copy_file(fixture_path(fixture), input + "/" + fs::path(fixture).filename().string());
  }
  ASSERT_EQ(run_tessel("libs -o out", dir.path()).status, 0);
  EXPECT_EQ(read_text(dir.path() + "/out/index/symbols_demangled"),
            "int twice<int>(int)\tnotes_comdat.o\n"
            "long twice<long>(long)\tnotes_comdat.o\n"
            "use(int)\tnotes_comdat.o\n");
  // The plain index keeps the mangled spelling of the same symbol that the demangled index shows
  // as "use(int)".
  EXPECT_NE(read_text(dir.path() + "/out/index/symbols").find("_Z3usei\tnotes_comdat.o\n"), std::string::npos);
}

// Each line of the index and of `skipped` is two tab-separated fields whatever the path
// holds: tab, line feed and backslash are written as escapes.
TEST(DirectoryIndex, PathsWithTabsLineFeedsAndBackslashesKeepTheirLines) {
  ScratchDir dir;
  const std::string input = dir.path() + "/in";
  fs::create_directory(input);
  // These are real control characters in the file names: a raw line feed or tab in the output
  // would split a line or add a field.
  for (const char* name : {"new\nline", "a\tb", "back\\slash"}) {
    fs::copy_file(fixture_path("elf/x86_64_pie"), input + "/" + name);
  }
  { std::ofstream(input + "/odd\tname.txt") << "not an object file\n"; }
  ASSERT_EQ(run_tessel("in -o out", dir.path()).status, 0);

  std::set<std::string> paths;
  std::istringstream needs(read_text(dir.path() + "/out/index/needs"));
  for (std::string line; std::getline(needs, line);) {
    // Exactly one tab means that the path brought none of its own into the line, so the text
    // behind it is the whole escaped path.
    ASSERT_EQ(std::count(line.begin(), line.end(), '\t'), 1) << line;
    paths.insert(line.substr(line.find('\t') + 1));
  }
  // The literals double each backslash: the file holds `a\tb` as four visible characters, and the
  // name with one backslash comes out with two, so that it cannot be mistaken for an escape.
  EXPECT_EQ(paths, (std::set<std::string>{"a\\tb", "back\\\\slash", "new\\nline"}));
  for (const char* summary : {"/out/index/hardening", "/out/index/sizes"}) {
    std::set<std::string> summarized;
    std::istringstream lines(read_text(dir.path() + summary));
    // In these two files the path is the first field, not the last as in `needs`, so the text
    // before the first tab is compared.
    for (std::string line; std::getline(lines, line);) summarized.insert(line.substr(0, line.find('\t')));
    EXPECT_EQ(summarized, paths) << summary;
  }
  const std::string skipped = read_text(dir.path() + "/out/skipped");
  EXPECT_EQ(skipped.substr(0, skipped.find('\t')), "odd\\tname.txt") << skipped;
  // The three objects are not skipped, so a single line feed shows that the odd name stayed on one
  // line.
  EXPECT_EQ(std::count(skipped.begin(), skipped.end(), '\n'), 1) << skipped;
}

}  // namespace
}  // namespace tessel
