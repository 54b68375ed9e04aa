/*
 * Exercises the entry tree from its builders to the disk: entry labels, kinds and disk names
 * first, then write_tree. Most tests build a small tree, write it into a fresh ScratchDir and
 * compare what the disk then holds. The later ones drive the writer through WriteOptions: a stop
 * callback, thread counts, files produced in parts and progress reports. Callbacks and producers
 * often capture test locals by reference, so those locals have to outlive the write_tree call that
 * uses them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "disasm/disasm.hpp"
#include "elf/tree/elf_tree.hpp"
#include "macho/tree/macho_tree.hpp"
#include "test_support.hpp"
#include "tree/tree.hpp"
#include "writer/writer.hpp"

namespace tessel {
namespace {

using testing::contents_of;
using testing::entries_below;
using testing::kind_of;
using testing::read_text;
using testing::ScratchDir;
using testing::succeeded;
namespace fs = std::filesystem;

// The width depends on the length of the list, not on the index: 9 of 10 stays "9", while 9 of 11
// becomes "09" because the last index there is 10. Padding stops at two digits, so 5 of 150 is
// "05" beside "100".
TEST(EntryIndex, PadsSingleDigitsOnlyInListsOfElevenOrMore) {
  const std::vector<std::tuple<uint64_t, uint64_t, std::string>> cases = {
      {0, 1, "0"},   {9, 10, "9"},   {0, 11, "00"},  {9, 11, "09"},
      {10, 11, "10"}, {5, 150, "05"}, {99, 150, "99"}, {100, 150, "100"},
  };
  for (const auto& [i, n, label] : cases) EXPECT_EQ(entry_index(i, n), label) << i << " of " << n;
}

TEST(ErrorEntry, IsOneFileHoldingTheMessageUnchanged) {
  std::vector<Node> entries = error_entry("x");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Error happened, read me.txt");
  EXPECT_EQ(contents_of(entries[0]), "x");
  EXPECT_EQ(kind_of(entries[0]), "file");
  EXPECT_TRUE(is_error_entry(entries[0]));
  // Name and kind both have to match: a directory with the error file's name does not count, nor
  // does a file with another name.
  EXPECT_FALSE(is_error_entry(dir_node(std::string(ERROR_FILE_NAME), {})));
  EXPECT_FALSE(is_error_entry(file_node("read me.txt", "x")));
}

// Each builder makes its one kind of entry whatever it holds, and the writer puts that
// kind on disk: a directory without children stays a directory.
TEST(NodeKind, IsWhatTheBuilderSaysAndIsWrittenAsSuch) {
  struct Case {
    Node node;
    std::string kind;
    fs::file_type on_disk;
  };
  const auto directory = fs::file_type::directory;
  const auto file = fs::file_type::regular;
  // The 0 is the work the directory announces for progress before it is planned.
  const LazyChildren nothing_planned{[] { return PlannedChildren{}; }, 0};
  // Returning no parts at all is still a success and has to leave an empty file rather than no
  // file.
  const auto no_parts = [](size_t) { return std::vector<Part>{}; };
  const std::vector<Case> cases = {
      {dir_node("directory without children", {}), "directory", directory},
      {dir_node("directory", {file_node("inner", "x")}), "directory", directory},
      {lazy_dir("directory planned as nothing", nothing_planned), "lazy directory", directory},
      {file_node("empty file", ""), "file", file},
      {file_node("file", "x"), "file", file},
      {lazy_file("file without producer", {}, nullptr), "file", file},
      {split_file("file in no parts", {}, no_parts), "file", file},
      {link_node("link", "file"), "link", fs::file_type::symlink},
      {dir_or_empty_file("list without entries", {}), "file", file},
      {dir_or_empty_file("list", {file_node("inner", "x")}), "directory", directory},
  };
  ScratchDir out;
  std::vector<Node> children;
  // All cases become siblings under one root, so their names have to differ; the link's target
  // "file" is one of these siblings.
  for (const Case& c : cases) children.push_back(c.node);
  ASSERT_TRUE(succeeded(write_tree(out.path(), dir_node("root", std::move(children)))));
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of(c.node), c.kind) << c.node.name;
    EXPECT_EQ(is_directory(c.node), c.on_disk == directory) << c.node.name;
    // Producing contents succeeds for files only, including those without a producer or parts;
    // directories and links give an error.
    EXPECT_EQ(produce_contents(c.node).ok(), c.on_disk == file) << c.node.name;
    // symlink_status looks at the link itself; status would follow it to "file" and report a
    // regular file.
    EXPECT_EQ(fs::symlink_status(out.path() + "/" + c.node.name).type(), c.on_disk) << c.node.name;
  }
}

// A slash is escaped wherever it stands, but dots only when the whole name is "." or "..", which a
// file system reads as path steps. The limit is 255 bytes, counted after escaping: 253 letters and
// "/" make 253 + 3 = 256, one too many.
TEST(DiskName, EscapesSlashesAndCutsLongNamesAtCharacterBoundaries) {
  EXPECT_EQ(disk_name("/../../x"), "%2F..%2F..%2Fx");
  EXPECT_EQ(disk_name(".text"), ".text");
  EXPECT_EQ(disk_name("."), "%2E");
  EXPECT_EQ(disk_name(".."), "%2E%2E");
  EXPECT_EQ(disk_name("..."), "...");
  EXPECT_EQ(disk_name(std::string(300, 'a')), std::string(255, 'a'));
  // 254 ASCII bytes and a two-byte character: the character does not fit and is dropped whole.
  EXPECT_EQ(disk_name(std::string(254, 'a') + "\xc3\xa9"), std::string(254, 'a'));
  // An escape that crosses the limit is kept only as far as it fits.
  EXPECT_EQ(disk_name(std::string(253, 'a') + "/"), std::string(253, 'a') + "%2");
}

TEST(WriteTree, WritesFilesAndDirectoriesDepthFirstWithExactContents) {
  ScratchDir out;
  Node root = dir_node("input", {
      dir_node("00 Header", {file_node("header", "text\n"), file_node("blank", std::string(BLANK_FILE_TEXT))}),
      dir_node("empty directory", {}),
      file_node("empty file", ""),
  });
  ASSERT_TRUE(succeeded(write_tree(out.path(), root)));
  EXPECT_EQ(read_text(out.path() + "/00 Header/header"), "text\n");
  // A blank file is not an empty one: it holds BLANK_FILE_TEXT, whose length is fixed here at 34
  // bytes, while "empty file" below has 0.
  EXPECT_EQ(fs::file_size(out.path() + "/00 Header/blank"), 34u);
  EXPECT_TRUE(fs::is_directory(out.path() + "/empty directory"));
  EXPECT_TRUE(fs::is_empty(out.path() + "/empty directory"));
  EXPECT_EQ(fs::file_size(out.path() + "/empty file"), 0u);
}

// The root stands for the output directory itself, so its own name "input" never appears on disk.
TEST(WriteTree, EmptyRootWritesNothing) {
  ScratchDir out;
  ASSERT_TRUE(succeeded(write_tree(out.path(), dir_node("input", {}))));
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(WriteTree, WritesTheChildrenOfADirectoryRootPlannedNowOrOnDemand) {
  const LazyChildren planned{[] {
                               std::vector<Node> children;
                               children.push_back(file_node("a", "1"));
                               return PlannedChildren{std::move(children), nullptr};
                             },
                             1};
  for (const Node& root : {dir_node("input", {file_node("a", "1")}), lazy_dir("input", planned)}) {
    ScratchDir out;
    ASSERT_TRUE(succeeded(write_tree(out.path(), root))) << kind_of(root);
    EXPECT_EQ(entries_below(out.path()), std::vector<std::string>{"a"}) << kind_of(root);
    EXPECT_EQ(read_text(out.path() + "/a"), "1") << kind_of(root);
  }
  // A root that is not a directory has no children to write; it is refused before anything reaches
  // the disk.
  for (const Node& root : {file_node("input", "x"), link_node("input", "elsewhere")}) {
    ScratchDir out;
    EXPECT_FALSE(write_tree(out.path(), root).ok()) << kind_of(root);
    EXPECT_TRUE(fs::is_empty(out.path())) << kind_of(root);
  }
}

TEST(WriteTree, NamesNeverReachOutsideTheirDirectory) {
  ScratchDir out;
  // The tree is written one level below the scratch directory, so that entries landing outside
  // "inner" can be looked for in its parent. With each slash turned into "%2F", the ".." in a name
  // is no longer a path step.
  fs::create_directory(out.path() + "/inner");
  Node root = dir_node("input", {dir_node("/../../x", {file_node("/../escaped", "data")})});
  ASSERT_TRUE(succeeded(write_tree(out.path() + "/inner", root)));
  EXPECT_EQ(read_text(out.path() + "/inner/%2F..%2F..%2Fx/%2F..%2Fescaped"), "data");
  EXPECT_FALSE(fs::exists(out.path() + "/x"));
  EXPECT_FALSE(fs::exists(out.path() + "/escaped"));
}

TEST(WriteTree, ExistingDirectoryFailsWhileExistingFileIsOverwritten) {
  ScratchDir out;
  fs::create_directory(out.path() + "/dir");
  { std::ofstream(out.path() + "/file") << "old contents"; }
  // The output directory may already hold entries, here "dir" and "file". The new text is shorter
  // than the old, so a file that was not truncated would show leftover bytes.
  ASSERT_TRUE(succeeded(write_tree(out.path(), dir_node("input", {file_node("file", "new")}))));
  EXPECT_EQ(read_text(out.path() + "/file"), "new");
  // Unlike the root, a directory inside the tree has to be new: "dir" exists from the start of the
  // test, and the system's error text is passed on.
  auto failure = write_tree(out.path(), dir_node("input", {dir_node("dir", {file_node("a", "")})}));
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().kind, Error::Kind::Failed);
  EXPECT_EQ(failure.error().message, "File exists");
}

TEST(WriteTree, StopsBeforeTheNextFileOnceAsked) {
  Node root = dir_node("input", {
      file_node("a", "1"),
      dir_node("b", {file_node("c", "2"), file_node("d", "3")}),
      file_node("e", "4"),
  });
  // Directories come first; then the number of files written before the stop is granted.
  const std::vector<std::pair<int, std::vector<std::string>>> cases = {
      {0, {"b"}},
      {1, {"a", "b"}},
      {3, {"a", "b", "b/c", "b/d"}},
  };
  for (const auto& [allowed, written] : cases) {
    ScratchDir out;
    int asked = 0;
    WriteOptions options;
    // One thread makes the order of files predictable (a, b/c, b/d, e) and lets the callback count
    // in a plain int.
    options.threads = 1;
    // Answers false for the first `allowed` questions and true from then on, which works because
    // the writer asks once before each file. With 1 allowed, "a" is written and the second
    // question stops the write before b/c. The init capture is there because C++17 lambdas cannot
    // capture a structured binding directly.
    options.stop = [&asked, allowed = allowed] { return asked++ >= allowed; };
    auto failure = write_tree(out.path(), root, options);
    ASSERT_FALSE(failure.ok()) << allowed;
    EXPECT_EQ(failure.error().kind, Error::Kind::Failed) << allowed;
    EXPECT_EQ(failure.error().message, WRITE_STOPPED_TEXT) << allowed;
    EXPECT_EQ(entries_below(out.path()), written) << allowed;
  }
}

// A producer that throws on a writer thread stops the write with an error, as a failed
// write does, instead of ending the program; the files of other threads still finish.
TEST(WriteTree, AnExceptionInAProducerIsAnError) {
  struct Case {
    std::function<void()> thrower;
    std::string message;
  };
  // One case for each way an exception is turned into a message: a fixed text for bad_alloc,
  // what() for other standard exceptions, and a fixed text for a thrown value of any other type.
  const std::vector<Case> cases = {
      {[] { throw std::bad_alloc(); }, "Out of memory"},
      {[] { throw std::runtime_error("broken table"); }, "broken table"},
      {[] { throw 42; }, "Unknown failure"},
  };
  for (const Case& c : cases) {
    // One thread and several have to report the same error, wherever the throwing producer happens
    // to run.
    for (unsigned threads : {1u, 4u}) {
      ScratchDir out;
      Node root = dir_node("input", {file_node("a", "1"), lazy_file("throws", {}, [&c](Sink&) -> Result<> {
                                       c.thrower();
                                       return {};
                                     }),
                                     file_node("b", "2")});
      WriteOptions options;
      options.threads = threads;
      auto failure = write_tree(out.path(), root, options);
      ASSERT_FALSE(failure.ok()) << c.message;
      EXPECT_EQ(failure.error().kind, Error::Kind::Failed);
      EXPECT_EQ(failure.error().message, c.message);
    }
  }
}

// A part that writes a fixed text whatever bytes `source` holds. `keep_from` tells which part of
// the output counts: an empty function keeps it all, a number drops that many leading bytes, and
// nullopt drops the whole output. The text is copied into the producer, which runs after this
// function has returned.
Part text_part(Bytes source, std::string text, std::function<std::optional<uint64_t>()> keep_from) {
  return Part{source, [text](Sink& sink) -> Result<> {
                sink.out().append(text);
                return {};
              },
              std::move(keep_from)};
}

TEST(WriteTree, JoinsTheKeptOutputsOfAFileWrittenInParts) {
  const std::vector<uint8_t> input(8, 0);
  const Bytes source(input);
  // The splitter may return a different number of parts than asked for: anything but 1 gives four.
  // Joined, they are "0123", "xx4567" from offset 2, nothing, and "89", which equals the single
  // part's "0123456789".
  Splitter split = [source](size_t count) {
    if (count == 1) return std::vector<Part>{text_part(source, "0123456789", {})};
    return std::vector<Part>{
        text_part(source.first(2), "0123", {}),
        text_part(source.subspan(2, 2), "xx4567", [] { return std::optional<uint64_t>(2); }),
        text_part(source.subspan(4, 2), "left out", [] { return std::optional<uint64_t>(); }),
        text_part(source.subspan(6, 2), "89", {}),
    };
  };
  Node root = dir_node("input", {split_file("file", source, split)});
  for (unsigned threads : {1u, 4u}) {
    ScratchDir out;
    WriteOptions options;
    options.threads = threads;
    // Lets even this 8-byte input be divided; the text has to come out the same whether it is or
    // not.
    options.min_part_bytes = 1;
    ASSERT_TRUE(succeeded(write_tree(out.path(), root, options)));
    EXPECT_EQ(read_text(out.path() + "/file"), "0123456789") << threads << " threads";
    // The parts' scratch files leave no trace.
    EXPECT_EQ(entries_below(out.path()), std::vector<std::string>{"file"});
  }
}

TEST(WriteTree, ListingWrittenInPartsEqualsTheListingInOnePass) {
  // The fixed seed gives the same bytes on each run. Random bytes decode to x86 instructions of
  // mixed lengths, so a cut between parts can fall inside an instruction.
  std::mt19937 random(11);
  std::vector<uint8_t> code(300000);
  for (uint8_t& byte : code) byte = static_cast<uint8_t>(random());
  auto symbols = std::make_shared<DisasmSymbols>();
  // The code starts at address 0 and is 300000 (0x493e0) bytes long, so all three addresses lie
  // inside it.
  symbols->split_addresses = {0x1000, 0x20000, 0x30000};
  symbols->names_by_address = {{0x20000, {"f"}}};
  const DisasmEngine engine{DisasmArch::X86_64, NameStyle::Elf};
  Node root = dir_node("input", {split_file("disasm.s", code, [&](size_t count) {
                         return listing_parts(engine, 0, code, symbols, no_notes(), count);
                       })});
  // Asking for one part gives the listing in a single pass, the reference for the file written in
  // parts.
  std::vector<Part> one = listing_parts(engine, 0, code, symbols, no_notes(), 1);
  ASSERT_EQ(one.size(), 1u);
  StringSink whole;
  ASSERT_TRUE(succeeded(one[0].produce(whole)));
  ScratchDir out;
  WriteOptions options;
  options.threads = 3;
  options.min_part_bytes = 1;
  std::vector<WriteProgress> reports;
  // The vector has no lock, so this relies on the writer never making two of these calls at once.
  options.on_progress = [&reports](const WriteProgress& progress) { reports.push_back(progress); };
  ASSERT_TRUE(succeeded(write_tree(out.path(), root, options)));
  // Compared with == inside EXPECT_TRUE so that a mismatch does not make the test print and diff
  // two huge listings.
  EXPECT_TRUE(read_text(out.path() + "/disasm.s") == whole.out());
  // Parts that list on past their cut never count more than the input.
  ASSERT_FALSE(reports.empty());
  // Work and input done may stand still between reports but never go back, even with three threads
  // finishing parts in varying order.
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_LE(reports[i].work_done, reports[i].work_planned);
    EXPECT_LE(reports[i].input_done, code.size());
    if (i > 0) {
      EXPECT_GE(reports[i].work_done, reports[i - 1].work_done);
      EXPECT_GE(reports[i].input_done, reports[i - 1].input_done);
    }
  }
  // Work is input bytes times the listing weight, while input_done counts the plain bytes; the
  // last report has to reach both totals exactly.
  EXPECT_EQ(reports.back().work_done, code.size() * LISTING_WORK_WEIGHT);
  EXPECT_EQ(reports.back().work_planned, code.size() * LISTING_WORK_WEIGHT);
  EXPECT_EQ(reports.back().input_done, code.size());
}

// A hex dump of many bytes is quick next to a listing of a few: the work planned weighs
// them so, and a directory planned on demand counts its files.
TEST(WriteTree, ProgressWeighsListingsAndCountsTheFilesOfLazyDirectories) {
  const std::vector<uint8_t> data(5000, 0x90);
  const DisasmEngine engine{DisasmArch::X86_64, NameStyle::Elf};
  const Bytes code(data.data(), 100);
  // Serves both as a direct list of children and as the planner of the lazy directories, so both
  // cases hold the same two files.
  const auto file_tree = [&] {
    std::vector<Node> children;
    // Writes nothing, yet its 5000 source bytes count as work: progress is measured by input, not
    // output.
    children.push_back(lazy_file("data.hex", data, [](Sink&) { return Result<>{}; }));
    children.push_back(split_file("disasm.s", code, [&](size_t count) {
      return listing_parts(engine, 0, code, std::make_shared<DisasmSymbols>(), no_notes(), count);
    }));
    return PlannedChildren{std::move(children), nullptr};
  };
  // Files planned up front weigh 5000 + 100 * LISTING_WORK_WEIGHT and leave the file counts at 0.
  // Lazy directories count with the work they announce, 7000 + 3000 = 10000, whatever their files
  // weigh once planned. Their file count is 2, one for each lazy directory, although each plans
  // two entries.
  const struct {
    Node root;
    uint64_t work_planned;
    uint64_t files_planned;
  } cases[] = {
      {dir_node("input", file_tree().children), data.size() + code.size() * LISTING_WORK_WEIGHT, 0},
      {dir_node("input", {lazy_dir("one", LazyChildren{file_tree, 7000}),
                          lazy_dir("two", LazyChildren{file_tree, 3000})}),
       10000, 2},
  };
  for (const auto& c : cases) {
    for (unsigned threads : {1u, 3u}) {
      ScratchDir out;
      WriteOptions options;
      options.threads = threads;
      std::vector<WriteProgress> reports;
      options.on_progress = [&reports](const WriteProgress& progress) { reports.push_back(progress); };
      ASSERT_TRUE(succeeded(write_tree(out.path(), c.root, options)));
      ASSERT_FALSE(reports.empty());
      // Only the final report is checked, since the done figures have to meet the planned ones by
      // then for any thread count.
      const WriteProgress& last = reports.back();
      EXPECT_EQ(last.work_planned, c.work_planned) << c.root.name << threads;
      EXPECT_EQ(last.work_done, c.work_planned) << threads;
      EXPECT_EQ(last.files_planned, c.files_planned) << threads;
      EXPECT_EQ(last.files_done, c.files_planned) << threads;
    }
  }
}

}  // namespace
}  // namespace tessel
