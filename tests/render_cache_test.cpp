/*
 * Exercises the cache that renders file contents on demand, the numbered tree that finds entries,
 * and the private copy taken of an input. The cache tests feed it producers that count their runs,
 * under limits so small that a few hundred bytes force evictions. A count that stands still after
 * another fetch shows that the kept rendering was served; one that rises shows it had been
 * dropped. Contents are read back through one helper, whether they lie in memory or in a scratch
 * file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "input/private_input.hpp"
#include "live/live_tree.hpp"
#include "live/render_cache.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

// A file that counts how often it is produced and writes `contents` in pieces.
FileEntry counted_file(const std::string& contents, std::atomic<int>& runs, Bytes source = {}) {
  // The contents are copied into the producer, but the counter is held by reference, so it must
  // outlive the entry. Empty contents count a run and write nothing.
  Producer produce = [contents, &runs](Sink& sink) -> Result<> {
    ++runs;
    for (size_t at = 0; at < contents.size(); at += 1000) {
      // append clamps the last piece to what is left: 2500 bytes go out as 1000, 1000 and 500,
      // with a checkpoint after each, so the sink gets a chance to act between pieces.
      sink.out().append(contents, at, 1000);
      sink.checkpoint();
    }
    return {};
  };
  return FileEntry{.produce = std::move(produce), .source = source, .split = {}};
}

// Takes the result's value unasked, so callers that may hold an error check ok() first.
std::string text_of(const RenderResult& result) {
  const auto& rendering = result.value();
  if (!rendering->spilled()) return std::string(rendering->text());
  std::string contents(rendering->size(), '\0');
  // pread at offset 0 leaves the descriptor's own position alone, so threads sharing one rendering
  // can read it at the same time.
  EXPECT_EQ(::pread(rendering->spill_fd(), contents.data(), contents.size(), 0), static_cast<ssize_t>(contents.size()));
  return contents;
}

// Two 100-byte files fit in the memory budget of 250 and a third does not. Anything longer than
// 100 bytes belongs on disk, where 20000 bytes may be kept.
CacheLimits small_limits(const std::string& scratch) {
  CacheLimits limits;
  limits.memory_file_limit = 100;
  limits.memory_budget = 250;
  limits.disk_budget = 20000;
  limits.scratch_directory = scratch;
  return limits;
}

// The files are exactly as long as the memory limit and must still count as memory ones: the disk
// budget would hold all three, and b would never be rendered again.
TEST(RenderCache, KeepsRecentRenderingsWithinTheBudgetAndRemembersSizes) {
  ScratchDir scratch;
  RenderCache cache(small_limits(scratch.path()), nullptr);
  std::atomic<int> runs_a = 0, runs_b = 0, runs_c = 0;
  const FileEntry a = counted_file(std::string(100, 'a'), runs_a);
  const FileEntry b = counted_file(std::string(100, 'b'), runs_b);
  const FileEntry c = counted_file(std::string(100, 'c'), runs_c);

  EXPECT_EQ(text_of(cache.fetch(1, a)), std::string(100, 'a'));
  EXPECT_EQ(text_of(cache.fetch(2, b)), std::string(100, 'b'));
  EXPECT_EQ(text_of(cache.fetch(1, a)), std::string(100, 'a'));
  EXPECT_EQ(runs_a, 1);
  // Two fit in the budget: the third drops the least recently used, b.
  EXPECT_EQ(text_of(cache.fetch(3, c)), std::string(100, 'c'));
  // This hit also makes a more recent than c, so that bringing b back pushes out c and not a.
  EXPECT_EQ(text_of(cache.fetch(1, a)), std::string(100, 'a'));
  EXPECT_EQ(runs_a, 1);
  EXPECT_EQ(text_of(cache.fetch(2, b)), std::string(100, 'b'));
  EXPECT_EQ(runs_b, 2);
  // Now c went; its size is still known without rendering it again.
  EXPECT_EQ(cache.size(3, c).value(), 100u);
  EXPECT_EQ(runs_c, 1);
}

// The large text is 13890 bytes: 10890 digits and 3000 newlines. That is over the memory limit and
// under the disk budget, so it must spill and may be kept.
TEST(RenderCache, SpillsLargeContentsToAScratchFileAndLetsGoOfTheInput) {
  ScratchDir scratch;
  std::vector<Bytes> released;
  // Records each part of the input the cache lets go of; the pointer comparison below works
  // because Bytes refers to the caller's memory and does not copy it.
  RenderCache cache(small_limits(scratch.path()), [&released](Bytes part) { released.push_back(part); });
  const std::vector<uint8_t> input(64, 7);
  std::string large;
  for (int i = 0; i < 3000; ++i) large += std::to_string(i) + "\n";
  std::atomic<int> runs = 0;
  const FileEntry file = counted_file(large, runs, Bytes(input));

  RenderResult result = cache.fetch(1, file);
  ASSERT_TRUE(result.value()->spilled());
  EXPECT_EQ(result.value()->size(), large.size());
  EXPECT_EQ(text_of(result), large);
  ASSERT_FALSE(released.empty());
  EXPECT_EQ(released.front().data(), input.data());
  EXPECT_EQ(released.front().size(), input.size());
  // The result still has its spill file open here, yet the directory lists nothing: the file has
  // no name left that someone would have to delete.
  EXPECT_TRUE(fs::is_empty(scratch.path()));

  std::atomic<int> small_runs = 0;
  RenderResult small = cache.fetch(2, counted_file("tiny", small_runs));
  EXPECT_FALSE(small.value()->spilled());
  EXPECT_EQ(text_of(small), "tiny");

  // Larger than the disk budget: served whole, but not kept.
  std::atomic<int> huge_runs = 0;
  const FileEntry huge = counted_file(std::string(30000, 'h'), huge_runs);
  EXPECT_EQ(text_of(cache.fetch(3, huge)), std::string(30000, 'h'));
  EXPECT_EQ(text_of(cache.fetch(3, huge)), std::string(30000, 'h'));
  EXPECT_EQ(huge_runs, 2);
}

// One entry behaves differently on each run: an error, then an exception, then four bytes. A
// failure that was kept would be repeated and the count would stop short of 3.
TEST(RenderCache, ErrorsAndExceptionsAreNotKept) {
  ScratchDir scratch;
  RenderCache cache(small_limits(scratch.path()), nullptr);
  int runs = 0;
  const FileEntry flaky{.produce = [&runs](Sink& sink) -> Result<> {
                          ++runs;
                          if (runs == 1) return Error{Error::Kind::Disassembly, "broken", 0x40};
                          if (runs == 2) throw std::bad_alloc();
                          sink.out() = "fine";
                          return {};
                        },
                        .source = {},
                        .split = {}};

  RenderResult first = cache.fetch(1, flaky);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message, "broken");
  // The exception passes through the cache to the caller, and the key must stay usable for the
  // next call.
  EXPECT_THROW(cache.size(1, flaky), std::bad_alloc);
  EXPECT_EQ(cache.size(1, flaky).value(), 4u);
  // size() had to render to learn the length, and that rendering is kept: this fetch adds no
  // fourth run.
  EXPECT_EQ(text_of(cache.fetch(1, flaky)), "fine");
  EXPECT_EQ(runs, 3);
}

// Readers on many threads ask for the same files at once, as the kernel's requests
// arrive: each asker gets the whole contents, and a file kept in the cache is produced
// once however many ask for it meanwhile. Small budgets make others evict and spill while
// the readers run.
TEST(RenderCache, ConcurrentReadersGetWholeContents) {
  ScratchDir scratch;
  constexpr int FILES = 6;
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 40;
  for (const bool roomy : {true, false}) {
    CacheLimits limits = small_limits(scratch.path());
    // Only the budgets grow; the limit per file stays at 100 bytes, so the five longer files still
    // spill while the first, 50 bytes long, stays in memory.
    if (roomy) limits.memory_budget = limits.disk_budget = uint64_t{1} << 30;
    RenderCache cache(limits, nullptr);
    std::vector<std::string> contents;
    // Sized once and never grown: atomics cannot be moved, and the producers hold references to
    // these elements.
    std::vector<std::atomic<int>> runs(FILES);
    std::vector<FileEntry> files;
    for (int i = 0; i < FILES; ++i) contents.push_back(std::string(50 + 400 * i, static_cast<char>('a' + i)));
    for (int i = 0; i < FILES; ++i) files.push_back(counted_file(contents[i], runs[i]));
    std::atomic<int> wrong = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < THREADS; ++t) {
      // t is captured by value because the loop changes it while the threads already run.
      readers.emplace_back([&, t] {
        for (int round = 0; round < ROUNDS; ++round) {
          // Threads start on different files and step through them in turn; with 8 threads and 6
          // files, threads 0 and 6 ask for the same file in the same round.
          const int i = (t + round) % FILES;
          RenderResult result = cache.fetch(static_cast<uint64_t>(i), files[i]);
          Result<uint64_t> size = cache.size(static_cast<uint64_t>(i), files[i]);
          // The order matters: ok() is asked before the value is read, so an error counts as wrong
          // instead of being unwrapped.
          if (!result.ok() || text_of(result) != contents[i] || !size.ok() || *size != contents[i].size()) ++wrong;
        }
      });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0) << "roomy " << roomy;
    // The six files come to 6300 bytes, far below the roomy budgets, so nothing needs to be
    // dropped and a second run could only come from two askers rendering at once.
    if (roomy) {
      for (int i = 0; i < FILES; ++i) EXPECT_EQ(runs[i].load(), 1) << "file " << i;
    }
  }
}

// Listed names are escaped where a path could not hold them, and of two children with one name a
// single entry remains, leading to the later node.
TEST(LiveTree, NumbersEntriesAndNamesThemAsTheWriterDoes) {
  std::vector<Node> children;
  children.push_back(file_node("a/b", "slash"));
  children.push_back(file_node("..", "dots"));
  children.push_back(dir_node("sub", [] {
    std::vector<Node> inner;
    inner.push_back(file_node("leaf", "x"));
    return inner;
  }()));
  children.push_back(file_node("dup", "first"));
  children.push_back(file_node("dup", "second"));
  const Node root = dir_node("input", std::move(children));
  const LiveTree tree(root);

  const EntryRef top = tree.entry(LiveTree::ROOT);
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(is_directory(*top->node));
  EXPECT_EQ(top->listing.subdirectories, 1u);
  std::vector<std::string> names;
  for (const LiveEntry* child : top->listing.children) names.push_back(child->name);
  EXPECT_EQ(names, (std::vector<std::string>{"a%2Fb", "%2E%2E", "sub", "dup"}));

  const EntryRef dup = tree.lookup(LiveTree::ROOT, "dup");
  ASSERT_TRUE(dup);
  EXPECT_EQ(testing::contents_of(*tree.entry(dup->number)->node), "second");
  const EntryRef sub = tree.lookup(LiveTree::ROOT, "sub");
  ASSERT_TRUE(sub);
  const EntryRef leaf = tree.lookup(sub->number, "leaf");
  ASSERT_TRUE(leaf);
  EXPECT_FALSE(is_directory(*leaf->node));
  EXPECT_EQ(leaf->parent, sub->number);
  // Finding an entry by name and by number gives the same object, not two equal ones.
  EXPECT_EQ(tree.entry(leaf->number).get(), leaf.get());
  // Lookup goes by the escaped name, so the raw one finds nothing. Asking below a plain file, or
  // for a number that was not given out, yields null and no failure.
  EXPECT_FALSE(tree.lookup(LiveTree::ROOT, "a/b"));
  EXPECT_FALSE(tree.lookup(leaf->number, "anything"));
  EXPECT_FALSE(tree.listed(leaf->number));
  EXPECT_EQ(tree.entry(0), nullptr);
  EXPECT_EQ(tree.entry(leaf->number + 100), nullptr);

  const Node empty = dir_node("input", {});
  EXPECT_TRUE(is_directory(*LiveTree(empty).entry(LiveTree::ROOT)->node));
}

TEST(PrivateInput, KeepsTheBytesAndTimeOfTheFileAsCopied) {
  ScratchDir dir;
  const std::string original = dir.path() + "/input";
  { std::ofstream(original) << "object bytes"; }
  struct stat before{};
  // The time is taken before the copy and before the original is rewritten, since writing changes
  // it.
  ASSERT_EQ(::stat(original.c_str(), &before), 0);
  fs::create_directory(dir.path() + "/scratch");

  auto copied = copy_input(original, dir.path() + "/scratch");
  ASSERT_TRUE(copied.ok());
  const PrivateInput& input = copied.value();
  { std::ofstream(original, std::ios::trunc) << "changed"; }
  // The original shrinks from 12 bytes to 7 and then to 2, so bytes still read from it could not
  // match.
  fs::resize_file(original, 2);

  Bytes bytes = input.file->bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "object bytes");
  EXPECT_EQ(input.modified.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(input.modified.tv_nsec, before.st_mtim.tv_nsec);
  // As with spilled renderings, the copy is readable while its scratch directory shows no name for
  // it.
  EXPECT_TRUE(fs::is_empty(dir.path() + "/scratch"));

  auto missing = copy_input(dir.path() + "/missing", dir.path() + "/scratch");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

}  // namespace
}  // namespace tessel
