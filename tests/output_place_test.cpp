/*
 * Checks where an output tree may go and that placing it is all or nothing. check_output judges a
 * path against the input and the current directory and returns the parent, the path and the
 * replace flag, which place_tree takes together with a writer. The writer fills a directory it is
 * handed, and the output path changes only once the tree is complete. The place_tree tests compare
 * the listing of a whole scratch directory, so leftovers would show up too. Tests with relative
 * paths change the current directory of the process, and the signal test runs in a child process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/output_place.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::entries_below;
using testing::message_of;
using testing::read_text;
using testing::ScratchDir;
using testing::succeeded;
namespace fs = std::filesystem;

// Makes `directory` the current directory for the lifetime of the object, as the program
// runs from the user's current directory.
class WorkingDirectory {
 public:
  // previous_ is initialised before the body changes the directory, so it holds the old one. It is
  // an absolute path, which lets the destructor go back from anywhere.
  explicit WorkingDirectory(const std::string& directory) : previous_(fs::current_path()) {
    fs::current_path(directory);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next call looks at it.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// in.o with a hard link and a symbolic link to it, sub/in2.o with a link to it through
// sub/deep, an unrelated directory with a link to sub, and a link to the parent directory.
void make_layout(const std::string& root) {
  write_text(root + "/in.o", "input");
  fs::create_hard_link(root + "/in.o", root + "/hard.o");
  fs::create_symlink("in.o", root + "/in-link");
  fs::create_directories(root + "/sub/deep");
  write_text(root + "/sub/in2.o", "input");
  // Resolves to sub/in2.o, so an input given by this link has sub as its real directory although
  // the link lies in the root.
  fs::create_symlink("sub/deep/../in2.o", root + "/deep-link");
  fs::create_directories(root + "/elsewhere/x");
  // A link's target is relative to the directory that holds the link, so this one leads from
  // elsewhere to the root's sub.
  fs::create_directory_symlink("../sub", root + "/elsewhere/sub-link");
  fs::create_directory_symlink("..", root + "/up");
}

TEST(CheckOutput, RefusesWhatWouldTakeTheInputOrTheCurrentDirectoryWithIt) {
  ScratchDir dir;
  make_layout(dir.path());
  // Declared after dir and so destroyed before it: the process leaves the directory before dir's
  // destructor runs.
  WorkingDirectory inside(dir.path());
  const std::string input_file = "The output path is the input file";
  const std::string current = "The output path is the current directory or a directory above it";
  const std::string input_dir = "The output path is the input's directory or a directory above it";
  struct Case {
    std::string output;
    std::string input;
    std::string reason;
  };
  // The expectations need real path resolution. The '..' after elsewhere/sub-link is the parent of
  // sub, which is the current directory, whereas shortening the text would give elsewhere. The
  // reason about a final '.' or '..' is given only where no other one fits: sub/.. is reported as
  // the current directory.
  const std::vector<Case> cases = {
      {"in.o", "in.o", input_file},
      {"./in.o/", "in.o", input_file},
      {"hard.o", "in.o", input_file},
      {"in-link", "in-link", input_file},
      {"in.o", "in-link", input_file},
      {".", "in.o", current},
      {"sub/..", "in.o", current},
      {"sub/deep/../../", "in.o", current},
      {"..", "in.o", current},
      {"/", "in.o", current},
      {"up/" + fs::path(dir.path()).filename().string(), "in.o", current},
      {"sub", "sub/in2.o", input_dir},
      {"sub/deep/..", "sub/in2.o", input_dir},
      {"sub", "deep-link", input_dir},
      {"elsewhere/sub-link/..", "sub/in2.o", current},
      {"elsewhere/x/.", "in.o", "The output path ends in '.' or '..'"},
  };
  for (const Case& c : cases) {
    // Replacing is allowed here, so the mere existence of the output cannot be the reason for a
    // refusal.
    auto place = check_output(c.output, c.input, true);
    ASSERT_TRUE(!place.ok()) << c.output;
    EXPECT_EQ(place.error().message, c.reason) << c.output << " for " << c.input;
  }
}

TEST(CheckOutput, RefusesAnExistingPathWithoutReplaceAndAMissingParent) {
  ScratchDir dir;
  make_layout(dir.path());
  WorkingDirectory inside(dir.path());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"elsewhere/x", "'elsewhere/x' exists; -c replaces it"},
      {"elsewhere/sub-link/", "'elsewhere/sub-link' exists; -c replaces it"},
      {"missing/out", "cannot create 'missing/out': No such file or directory"},
      {"in.o/out", "cannot create 'in.o/out': Not a directory"},
      {"", "cannot create '': No such file or directory"},
  };
  for (const auto& [output, reason] : cases) {
    auto place = check_output(output, "in.o", false);
    ASSERT_TRUE(!place.ok()) << output;
    EXPECT_EQ(place.error().message, reason) << output;
  }
}

TEST(CheckOutput, AcceptsNewPathsAndEntriesThatMayBeReplaced) {
  ScratchDir dir;
  make_layout(dir.path());
  WorkingDirectory inside(dir.path());
  struct Case {
    std::string output;
    bool replace;
    std::string parent;
    std::string path;
  };
  // A bare name gets the parent '.', and trailing slashes are dropped: sub/fresh// gives the
  // parent sub and the path sub/fresh.
  const std::vector<Case> cases = {
      {"fresh", false, ".", "fresh"},
      {"sub/fresh//", false, "sub", "sub/fresh"},
      {dir.path() + "/fresh", false, dir.path(), dir.path() + "/fresh"},
      {"elsewhere/x", true, "elsewhere", "elsewhere/x"},
      // A link to the input's directory: only the link is replaced.
      {"elsewhere/sub-link/", true, "elsewhere", "elsewhere/sub-link"},
  };
  for (const Case& c : cases) {
    auto place = check_output(c.output, "sub/in2.o", c.replace);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a success.
    ASSERT_TRUE(place.ok()) << c.output << ": " << place.error().message;
    EXPECT_EQ(place.value().parent, c.parent) << c.output;
    EXPECT_EQ(place.value().path, c.path) << c.output;
    EXPECT_EQ(place.value().replace, c.replace) << c.output;
  }
}

// A writer that puts one file named "new" into the directory.
Result<> write_one_file(const std::string& directory, const StopRequested&) {
  write_text(directory + "/new", "new tree");
  return {};
}

mode_t current_umask() {
  // umask() reports the old mask only while setting a new one, so the old one is put back at once.
  // Files created in between would get wider permissions.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(PlaceTree, MovesTheCompleteTreeToANewPathWithTheUsualPermissions) {
  ScratchDir dir;
  ASSERT_TRUE(succeeded(place_tree({dir.path(), dir.path() + "/out", false}, write_one_file)));
  // The exact listing also shows that no working directory is left beside the output.
  EXPECT_EQ(entries_below(dir.path()), (std::vector<std::string>{"out", "out/new"}));
  EXPECT_EQ(read_text(dir.path() + "/out/new"), "new tree");
  struct stat info{};
  ASSERT_EQ(::stat((dir.path() + "/out").c_str(), &info), 0);
  // 07777 drops the file type bits. With a umask of 022 the expected mode is 0777 & ~022 = 0755,
  // so a directory left at a private 0700 would fail.
  EXPECT_EQ(info.st_mode & 07777, 0777 & ~current_umask());
}

TEST(PlaceTree, ReplacesOnlyTheEntryAtTheOutputPath) {
  struct Case {
    std::string what;
    void (*make)(const std::string& out);
  };
  // Link targets are relative to the scratch directory, where target exists and nowhere does not.
  const std::vector<Case> cases = {
      {"directory", [](const std::string& out) {
         fs::create_directory(out);
         write_text(out + "/stale", "old");
       }},
      {"link to a directory", [](const std::string& out) { fs::create_directory_symlink("target", out); }},
      {"dangling link", [](const std::string& out) { fs::create_symlink("nowhere", out); }},
      {"file", [](const std::string& out) { write_text(out, "old"); }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    fs::create_directory(dir.path() + "/target");
    write_text(dir.path() + "/target/keep", "kept");
    c.make(dir.path() + "/out");
    ASSERT_TRUE(succeeded(place_tree({dir.path(), dir.path() + "/out", true}, write_one_file))) << c.what;
    // If the tree were written or removed through the link, target would contain new or have lost
    // keep.
    EXPECT_EQ(entries_below(dir.path()), (std::vector<std::string>{"out", "out/new", "target", "target/keep"}))
        << c.what;
    EXPECT_FALSE(fs::is_symlink(dir.path() + "/out")) << c.what;
    EXPECT_EQ(read_text(dir.path() + "/target/keep"), "kept") << c.what;
  }
}

TEST(PlaceTree, FailedWriteLeavesTheOutputPathAsItWas) {
  auto failing_writer = [](const std::string& directory, const StopRequested&) -> Result<> {
    write_text(directory + "/partial", "half");
    return system_error(ENOSPC);
  };
  for (bool old_tree : {false, true}) {
    ScratchDir dir;
    if (old_tree) {
      fs::create_directory(dir.path() + "/out");
      write_text(dir.path() + "/out/stale", "old");
    }
    std::vector<std::string> before = entries_below(dir.path());
    // old_tree doubles as the replace flag, since an existing output is accepted only with it. The
    // file named partial must be gone afterwards in both rounds.
    EXPECT_EQ(message_of(place_tree({dir.path(), dir.path() + "/out", old_tree}, failing_writer)),
              "No space left on device");
    EXPECT_EQ(entries_below(dir.path()), before) << "with an old tree: " << old_tree;
  }
}

TEST(PlaceTree, NeverReplacesWhatAppearedAtTheOutputPathWithoutReplace) {
  ScratchDir dir;
  std::string out = dir.path() + "/out";
  auto place = check_output(out, dir.path() + "/in.o", false);
  ASSERT_TRUE(place.ok());
  fs::create_directory(out);  // made by someone else between the check and the move
  // An empty directory is the hard case, because a plain rename() of a directory onto it would
  // succeed and replace it.
  EXPECT_EQ(message_of(place_tree(place.value(), write_one_file)), "'" + out + "' exists; -c replaces it");
  EXPECT_EQ(entries_below(dir.path()), std::vector<std::string>{"out"});
}

// Places a tree whose writer raises `signal` after its first file and then asks whether to
// stop; reports the outcome on standard error and exits with the caught signal's number.
[[noreturn]] void place_raising(const std::string& directory, int signal, bool ignored) {
  // Must come before place_tree, which has to find the signal already ignored when it starts.
  if (ignored) std::signal(signal, SIG_IGN);
  bool stop_seen = false;
  auto writer = [&](const std::string& scratch, const StopRequested& stop) -> Result<> {
    write_text(scratch + "/first", "1");
    // raise() returns only after a handler has run, so stop() can already see the signal on the
    // next line.
    std::raise(signal);
    stop_seen = stop();
    // Success is returned even after a stop, so place_tree itself has to notice the signal and
    // keep the old tree.
    return {};
  };
  Result<> placed = place_tree({directory, directory + "/out", true}, writer);
  std::fprintf(stderr, "%s, stop %s\n", placed.ok() ? "placed" : placed.error().message.c_str(),
               stop_seen ? "seen" : "missed");
  // Exits without running destructors or flushing buffers; standard error is unbuffered, so the
  // report is already out. The code is 0 if no signal was caught.
  std::_Exit(caught_signal());
}

TEST(PlaceTree, StopSignalsStopTheWriterAndLeaveTheOldTree) {
  struct Case {
    int signal;
    bool ignored;
    int exit_code;
    std::string report;
  };
  const std::vector<Case> cases = {
      {SIGINT, false, SIGINT, "Interrupted by SIGINT, stop seen"},
      {SIGTERM, false, SIGTERM, "Interrupted by SIGTERM, stop seen"},
      {SIGHUP, false, SIGHUP, "Interrupted by SIGHUP, stop seen"},
      // Ignored when the mount began (as under nohup): it stays ignored.
      {SIGHUP, true, 0, "placed, stop missed"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    fs::create_directory(dir.path() + "/out");
    write_text(dir.path() + "/out/stale", "old");
    // The call runs in a child process, so its signal settings do not reach this one, while its
    // changes to the directory can be checked afterwards. The report is matched against standard
    // error as a regular expression.
    EXPECT_EXIT(place_raising(dir.path(), c.signal, c.ignored), ::testing::ExitedWithCode(c.exit_code), c.report);
    // With the signal ignored the new tree replaces the old one; otherwise stale must survive and
    // first must not appear.
    std::vector<std::string> expected = {"out", c.ignored ? "out/first" : "out/stale"};
    EXPECT_EQ(entries_below(dir.path()), expected) << c.report;
  }
}

}  // namespace
}  // namespace tessel
