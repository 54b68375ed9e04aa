/*
 * Runs the built tessel program as a user would and checks its exit status, its exact output and
 * the files it leaves. The tests work in a ScratchDir, so relative paths in the commands resolve
 * there. Most go through run_tessel, whose argument text is read by a shell, which is why paths
 * are quoted and redirections work. Tests of refused or failed runs compare a listing taken before
 * with one taken after. The two tests that act on a mount while it is under way use start_tessel
 * instead, then read the pipe to its end with read_all and only then wait for the process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tessel {
namespace {

using testing::entries_below;
using testing::fixture_path;
using testing::read_text;
using testing::run_tessel;
using testing::ProgramRun;
using testing::ScratchDir;
namespace fs = std::filesystem;

// This is compared with the last characters of the help output, so nothing may be printed after it
// and its closing newline counts.
const char* const AFTER_HELP =
    "Examples:\n"
    "\n"
    "    # Demo run\n"
    "    tessel demo\n"
    "\n"
    "    # Mount `/usr/bin/env`\n"
    "    tessel /usr/bin/env -o env.tessel\n"
    "\n"
    "    # Re-mount a file\n"
    "    tessel /usr/bin/env -c -o env.tessel\n";

TEST(CommandLine, HelpVersionAndErrors) {
  ScratchDir dir;
  // No arguments at all, or `-o` with a value but no input, are answered with the help and status
  // 0 rather than with the usage error 2 checked further down.
  for (const char* arguments : {"", "-h", "--help", "help", "-o out"}) {
    ProgramRun run = run_tessel(arguments, dir.path());
    EXPECT_EQ(run.status, 0) << arguments;
    // A search backwards from position 0 can match only at position 0, so this tests a prefix, and
    // the expected result is the index 0.
    EXPECT_EQ(run.out.rfind("Tessel - object files as a file system\nhttps://tessel.example.org\n", 0), 0u)
        << arguments;
    EXPECT_NE(run.out.find("Removes the output dir before mount"), std::string::npos);
    EXPECT_NE(run.out.find("Mounts itself for demo purposes"), std::string::npos);
    EXPECT_NE(run.out.find("Output dir, defaults to <input>.tessel"), std::string::npos);
    // This has to stop the test: with a shorter output the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(run.out.size(), std::string(AFTER_HELP).size());
    EXPECT_EQ(run.out.substr(run.out.size() - std::string(AFTER_HELP).size()), AFTER_HELP) << arguments;
  }
  // None of the help runs may create anything, not even `-o out`, which names an output directory.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  ProgramRun version = run_tessel("-V");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tessel 0.0.0\n");
  // Unknown words, and options of `tessel PATH` that the subcommand would drop.
  for (const char* arguments : {"--bogus", "-o", "demo extra", "a b", "help nope", "help mount demo", "-o x demo",
                                "-c demo", "--output x.t mount a m", "a mount b m", "--plain-listings help mount"}) {
    // Status 2 marks a command line that is not understood, apart from status 1 for a run that
    // failed. The words are refused before anything is mounted, which the empty directory below
    // confirms.
    EXPECT_EQ(run_tessel(arguments, dir.path()).status, 2) << arguments;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Help, version or help of a subcommand that cannot be written is a failure.
  for (const char* arguments : {"--help", "-V", "help mount", "mount --help"}) {
    // Writing to /dev/full fails with "no space left", so a program that ignored the result of its
    // output would end with 0 here.
    EXPECT_EQ(run_tessel(std::string(arguments) + " >/dev/full").status, 1) << arguments;
  }
}

TEST(CommandLine, MountsNextToTheInputAndCleansOnRequest) {
  ScratchDir dir;
  // The default output path lies next to the input, so the fixture is copied to keep the mount out
  // of the fixture directory.
  fs::copy_file(fixture_path("elf/x86_64_pie"), dir.path() + "/a.out");
  ProgramRun first = run_tessel("a.out", dir.path());
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "Mounted 'a.out' at 'a.out.tessel'\n");
  EXPECT_TRUE(fs::is_regular_file(dir.path() + "/a.out.tessel/00 Header (elf, 64bit)/header"));

  ProgramRun again = run_tessel("a.out", dir.path());
  // The command is the same as the first one; only the tree that the first one made turns it into
  // a failure.
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "Cannot mount 'a.out': 'a.out.tessel' exists; -c replaces it\n");

  { std::ofstream(dir.path() + "/a.out.tessel/stale") << "old"; }
  // The file `stale` belongs to no mount, so its absence afterwards shows that -c replaces the
  // whole tree instead of writing over it. The option stands before the input here and after it in
  // the next run.
  ProgramRun clean = run_tessel("-c a.out", dir.path());
  EXPECT_EQ(clean.status, 0);
  EXPECT_FALSE(fs::exists(dir.path() + "/a.out.tessel/stale"));

  ProgramRun chosen = run_tessel("a.out -c -o out", dir.path());
  EXPECT_EQ(chosen.out, "Mounted 'a.out' at 'out'\n");
}

// A failure names the path that failed when that is not the input.
TEST(CommandLine, FailuresNameTheOutputOrScratchDirectoryThatFailed) {
  ScratchDir dir;
  fs::copy_file(fixture_path("elf/x86_64_pie"), dir.path() + "/a.out");
  // Needed only by the permission case below, and harmless to the others.
  fs::create_directory(dir.path() + "/closed");
  struct Case {
    std::string arguments;
    // Shell text put in front of the command. An assignment needs its trailing space to stay apart
    // from the program's name.
    std::string before;
    std::string line;
  };
  // The parent of the output is missing in the first case and is a regular file in the second,
  // hence the two different system errors. In the third the output path is fine and TMPDIR is not,
  // so the line has to name TMPDIR.
  std::vector<Case> cases = {
      {"a.out -o missing/out", "", "Cannot mount 'a.out': cannot create 'missing/out': No such file or directory\n"},
      {"a.out -o a.out/x", "", "Cannot mount 'a.out': cannot create 'a.out/x': Not a directory\n"},
      {"a.out -o out", "TMPDIR=nowhere ", "Cannot mount 'a.out': TMPDIR 'nowhere': No such file or directory\n"},
  };
  if (::geteuid() != 0) {  // root writes into every directory
    // Read and search permission without write lets the program enter the directory but create
    // nothing in it.
    fs::permissions(dir.path() + "/closed", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"a.out -o closed/out", "", "Cannot mount 'a.out': cannot create 'closed/out': Permission denied\n"});
  }
  for (const Case& c : cases) {
    ProgramRun run = run_tessel(c.arguments, dir.path(), c.before);
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_EQ(run.out, c.line) << c.arguments;
  }
  // The TMPDIR case asked for `out`; it must fail without leaving that directory behind.
  EXPECT_FALSE(fs::exists(dir.path() + "/out"));
}

TEST(CommandLine, PlainListingsLeaveOutTheNamesAfterOperands) {
  ScratchDir dir;
  const std::string input = fixture_path("elf/x86_64_pie");
  const std::string listing = "/02 Section Headers/14 .text/disasm.s";
  // Both runs are asserted because the listings read below exist only if the mounts succeeded.
  ASSERT_EQ(run_tessel("'" + input + "' -o annotated", dir.path()).status, 0);
  ASSERT_EQ(run_tessel("--plain-listings '" + input + "' -o plain", dir.path()).status, 0);
  const std::string annotated = read_text(dir.path() + "/annotated" + listing);
  const std::string plain = read_text(dir.path() + "/plain" + listing);
  // The operand is relative to the next instruction, which is at 0x1132: 0x1132 + 0x2ede = 0x4010,
  // the address of `counter`. The note after the operand is what the option leaves out.
  EXPECT_NE(annotated.find("dword ptr [rip + 0x2ede]  # 0x4010 <counter>\n"), std::string::npos);
  EXPECT_NE(plain.find("dword ptr [rip + 0x2ede]\n"), std::string::npos);
  // Searched in the whole listing, so a note after some other operand fails the test too.
  EXPECT_EQ(plain.find(" # "), std::string::npos);
}

TEST(CommandLine, RefusedInputsWriteNothing) {
  // The string "\x7f" "ELF" below is split because E is a hex digit and would otherwise be taken
  // into the escape. The other file gets 16 characters of magic and 16 zero bytes.
  ScratchDir dir;
  { std::ofstream(dir.path() + "/short") << "\x7f" "ELF"; }
  { std::ofstream(dir.path() + "/cache") << "dyld_v1   arm64e" << std::string(16, '\0'); }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"short", "Cannot mount 'short': Could not read file magic\n"},
      {"cache", "Cannot mount 'cache': DyldCache files are unsupported yet\n"},
      {"missing", "Cannot mount 'missing': No such file or directory\n"},
  };
  for (const auto& [input, line] : cases) {
    ProgramRun run = run_tessel(input, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, line);
    // Without -o the output would be the input's name with `.tessel` added, so that is the path
    // that must stay free.
    EXPECT_FALSE(fs::exists(dir.path() + "/" + input + ".tessel"));
  }
}

TEST(CommandLine, DemoMountsTheProgramItselfReplacingAnOldDemo) {
  ScratchDir dir;
  // The old tree is in place before the run, and the command has no -c: the demo replaces its own
  // output unasked.
  fs::create_directory(dir.path() + "/demo.tessel");
  { std::ofstream(dir.path() + "/demo.tessel/stale") << "old"; }
  ProgramRun run = run_tessel("demo", dir.path());
  EXPECT_EQ(run.status, 0);
  // The program reports its own path with links resolved, so the expected path is made canonical
  // as well.
  EXPECT_EQ(run.out, "Mounted '" + fs::canonical(TESSEL_BINARY).string() + "' at 'demo.tessel'\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/demo.tessel/stale"));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/demo.tessel/02 Section Headers"));
}

TEST(CommandLine, UnsupportedItemsFileIsWritten) {
  ScratchDir dir;
  // Code for a machine that cannot be disassembled does not fail the mount. The status stays 0 and
  // the gap is recorded in a file of the tree.
  ProgramRun run = run_tessel("'" + fixture_path("elf/superh.o") + "' -o out", dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(read_text(dir.path() + "/out/unsupported_items").find("elf disasm: unsupported machine type: "),
            std::string::npos);
}

TEST(CommandLine, CleanReplacesALinkAtTheOutputPathNeverItsTarget) {
  // With a trailing slash the system follows the link, so `link/` would reach the target unless
  // the program strips it. Each spelling gets a fresh directory because a run replaces the link.
  for (const std::string output : {"link", "link/"}) {
    ScratchDir dir;
    fs::copy_file(fixture_path("elf/x86_64_pie"), dir.path() + "/a.out");
    fs::create_directory(dir.path() + "/target");
    { std::ofstream(dir.path() + "/target/keep") << "kept"; }
    fs::create_directory_symlink("target", dir.path() + "/link");
    ProgramRun run = run_tessel("a.out -c -o " + output, dir.path());
    EXPECT_EQ(run.status, 0) << output;
    EXPECT_EQ(run.out, "Mounted 'a.out' at '" + output + "'\n");
    // The target must hold exactly its one file, which shows both that nothing was removed from it
    // and that nothing was written through the link.
    EXPECT_EQ(entries_below(dir.path() + "/target"), std::vector<std::string>{"keep"}) << output;
    EXPECT_EQ(read_text(dir.path() + "/target/keep"), "kept") << output;
    // The link itself is gone and a real directory stands in its place.
    EXPECT_FALSE(fs::is_symlink(dir.path() + "/link")) << output;
    EXPECT_TRUE(fs::is_directory(dir.path() + "/link/00 Header (elf, 64bit)")) << output;
  }
}

TEST(CommandLine, CleanRefusesToRemoveTheInputOrADirectoryHoldingItOrTheCurrentOne) {
  ScratchDir dir;
  fs::copy_file(fixture_path("elf/x86_64_pie"), dir.path() + "/a.out");
  fs::create_directory(dir.path() + "/sub");
  fs::copy_file(fixture_path("elf/x86_64_pie"), dir.path() + "/sub/in.o");
  fs::create_directory(dir.path() + "/child");
  const std::string current = "The output path is the current directory or a directory above it\n";
  const std::string input_dir = "The output path is the input's directory or a directory above it\n";
  struct Case {
    std::string where;
    std::string arguments;
    std::string line;
  };
  // The first three outputs are also the directory of the input, yet the line names the current
  // directory, so that rule is tested first. `child/..` shows that the path is resolved before it
  // is compared. In the last case the output is a sibling of the current directory, and only the
  // rule about the input applies.
  const std::vector<Case> cases = {
      {".", "a.out -c -o .", "Cannot mount 'a.out': " + current},
      {".", "a.out -c -o child/..", "Cannot mount 'a.out': " + current},
      {"child", "../a.out -c -o ..", "Cannot mount '../a.out': " + current},
      {".", "a.out -c -o a.out", "Cannot mount 'a.out': The output path is the input file\n"},
      {".", "sub/in.o -c -o sub/", "Cannot mount 'sub/in.o': " + input_dir},
      {"child", "../sub/in.o -c -o ../sub", "Cannot mount '../sub/in.o': " + input_dir},
  };
  // One listing serves for all cases, since each of them must leave the tree as it was.
  const std::vector<std::string> before = entries_below(dir.path());
  for (const Case& c : cases) {
    ProgramRun run = run_tessel(c.arguments, dir.path() + "/" + c.where);
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(entries_below(dir.path()), before) << c.arguments;
  }
}

// Binding a Unix socket creates a file at the path, and closing the descriptor does not remove it,
// so the test gets a socket file that nobody listens on. The function returns void because ASSERT
// macros need that.
void make_socket_file(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The array has a fixed size and must also hold the closing zero, so the length has to be
  // strictly smaller.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(CommandLine, InputsThatAreNotRegularFilesAreRefusedAtOnce) {
  ScratchDir dir;
  // Opening a FIFO for reading normally blocks until a writer opens it. Nobody writes here, so a
  // program that opened its input that way before checking the type would hang.
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
  make_socket_file(dir.path() + "/socket");
  fs::create_directory(dir.path() + "/taken");
  const std::vector<std::string> before = entries_below(dir.path());
  for (const std::string input : {"fifo", "socket", "/dev/null"}) {
    // Refused before the output path is looked at, even when it is taken.
    for (const std::string output : {"out", "taken"}) {
      ProgramRun run = run_tessel("'" + input + "' -o " + output, dir.path());
      EXPECT_EQ(run.status, 1) << input;
      EXPECT_EQ(run.out, "Cannot mount '" + input + "': Not a regular file\n");
      EXPECT_EQ(entries_below(dir.path()), before) << input;
    }
  }
  // A link to a regular file is accepted, so the type that counts is that of the link's target.
  fs::create_symlink(fixture_path("elf/x86_64_pie"), dir.path() + "/link");
  EXPECT_EQ(run_tessel("link -o out", dir.path()).out, "Mounted 'link' at 'out'\n");
}

TEST(CommandLine, FailedWriteLeavesNoTraceAndKeepsThePreviousTree) {
  ScratchDir dir;
  fs::copy_file(fixture_path("elf/x86_64_pie"), dir.path() + "/a.out");
  fs::create_directory(dir.path() + "/out");
  { std::ofstream(dir.path() + "/out/stale") << "old"; }
  const std::vector<std::string> before = entries_below(dir.path());
  // One run would replace an existing tree and the other would make a new one. In both the listing
  // must match the earlier one: `stale` is still there, and neither `fresh` nor a scratch
  // directory was added.
  for (const char* arguments : {"a.out -c -o out", "a.out -o fresh"}) {
    // 8 blocks of 512 bytes: the listing of .text is larger.
    ProgramRun run = run_tessel(arguments, dir.path(), "ulimit -f 8 && ");
    // Exceeding the limit raises SIGXFSZ, which by default ends a process. An ordinary status 1
    // with an error line shows that the program gets the failed write back and cleans up after it.
    EXPECT_EQ(run.status, 1) << arguments;
    EXPECT_EQ(run.out, "Cannot mount 'a.out': File too large\n");
    EXPECT_EQ(entries_below(dir.path()), before) << arguments;
  }
}

// A tessel process running in `directory` with default signal actions, its standard output
// on the pipe `out`.
struct StartedRun {
  // The caller has to wait for this process.
  pid_t pid;
  // The read end, owned by the caller; read_all closes it.
  int out;
};

// Spawns the program without a shell in between, so that `pid` is tessel itself: a signal sent to
// it arrives there, and the wait status is its own. The arguments are taken by value because the
// program's path is inserted and argv needs writable pointers.
StartedRun start_tessel(std::vector<std::string> arguments, const std::string& directory) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The change of directory takes place in the child before the program is loaded, so the test
  // process stays where it is and a relative TESSEL_BINARY would be looked up from `directory`.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigfillset(&defaults);
  // A signal that the test runner ignores would stay ignored across exec. Resetting them all lets
  // SIGINT and SIGTERM act as in a newly started program; the set takes effect only with the flag
  // below.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // This must come before the pointers are collected, since inserting moves the strings and would
  // leave earlier pointers dangling.
  arguments.insert(arguments.begin(), TESSEL_BINARY);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, TESSEL_BINARY, &actions, &attributes, argv.data(), environ), 0);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  return {pid, ends[0]};
}

// Reads until end of file, which comes only once no process holds the write end. That is why
// start_tessel closes the parent's copy after the spawn; otherwise this would wait forever even
// after the child had ended.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return text;
}

// Looks for a name starting with `.tessel-` directly inside the directory. The tests use it as the
// sign that writing has begun and, afterwards, that nothing was left over.
bool has_scratch_directory(const std::string& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().rfind(".tessel-", 0) == 0) return true;
  }
  return false;
}

TEST(CommandLine, StopSignalsLeaveThePreviousTreeAndEndTheProcess) {
  if (std::system("objcopy --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objcopy makes the large input";
  ScratchDir dir;
  // A section of 32 MiB gives a hex dump that takes a while to write.
  { std::ofstream(dir.path() + "/zeros"); }
  // Growing the file this way gives 33554432 zero bytes without writing them.
  fs::resize_file(dir.path() + "/zeros", 32u << 20);
  // `zeros` is removed in the same command so that the listing taken below holds only what must
  // survive.
  std::string make_input = "cd '" + dir.path() + "' && objcopy --add-section .bulk=zeros '" +
                           fixture_path("elf/x86_64_pie") + "' big && rm zeros";
  ASSERT_EQ(std::system(make_input.c_str()), 0);
  fs::create_directory(dir.path() + "/out");
  { std::ofstream(dir.path() + "/out/stale") << "old"; }
  const std::vector<std::string> before = entries_below(dir.path());
  for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
    StartedRun run = start_tessel({"big", "-c", "-o", "out"}, dir.path());
    int status = 0;
    bool ended = false;
    // Polls about every millisecond until the scratch directory shows up or the process ends. With
    // WNOHANG a running process gives 0, so `ended` turns true only when this call has already
    // collected it.
    while (!ended && !has_scratch_directory(dir.path())) {
      ended = ::waitpid(run.pid, &status, WNOHANG) == run.pid;
      ::usleep(1000);
    }
    ASSERT_FALSE(ended) << "the mount ended before writing began: " << read_all(run.out);
    ::kill(run.pid, signal);
    // Read before waiting: a child blocked on a full pipe would never end, and neither would the
    // wait.
    std::string out = read_all(run.out);
    ASSERT_EQ(::waitpid(run.pid, &status, 0), run.pid);
    // The process must die of the signal itself, not exit with a status of its own, so that
    // whoever started it can tell an interruption from a failure.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << name << ", status " << status;
    EXPECT_EQ(out, std::string("Cannot mount 'big': Interrupted by ") + name + "\n");
    EXPECT_EQ(entries_below(dir.path()), before) << name;
  }
}

// Another process truncates the input at some point of the mount: the mount shows the
// bytes it first read, or refuses the input with one line; it never dies of a fault and
// never leaves a scratch directory behind.
TEST(CommandLine, AnInputTruncatedDuringTheMountGivesItsFirstTreeOrOneLine) {
  if (std::system("objcopy --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objcopy makes the large input";
  ScratchDir dir;
  { std::ofstream(dir.path() + "/zeros"); }
  fs::resize_file(dir.path() + "/zeros", 32u << 20);
  std::string make_input = "cd '" + dir.path() + "' && objcopy --add-section .bulk=zeros '" +
                           fixture_path("elf/x86_64_pie") + "' original && rm zeros";
  ASSERT_EQ(std::system(make_input.c_str()), 0);
  // Microseconds, up to a fifth of a second, so that the cut can fall at different stages of the
  // mount or after it.
  for (useconds_t delay : {0u, 2000u, 10000u, 50000u, 200000u}) {
    // The previous round cut `big` and may have made `out`, and this command has no -c, so both
    // are put back first.
    fs::copy_file(dir.path() + "/original", dir.path() + "/big", fs::copy_options::overwrite_existing);
    fs::remove_all(dir.path() + "/out");
    StartedRun run = start_tessel({"big", "-o", "out"}, dir.path());
    ::usleep(delay);
    fs::resize_file(dir.path() + "/big", 4096);
    std::string out = read_all(run.out);
    int status = 0;
    ASSERT_EQ(::waitpid(run.pid, &status, 0), run.pid);
    // False when a signal ended the process, as SIGBUS would on touching a mapped page past the
    // new end of the file.
    ASSERT_TRUE(WIFEXITED(status)) << "delay " << delay << ", status " << status;
    // The timing is not controlled, so either outcome is accepted, but each only with its own
    // exact line.
    if (WEXITSTATUS(status) == 0) {
      EXPECT_EQ(out, "Mounted 'big' at 'out'\n") << delay;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 1) << delay;
      EXPECT_EQ(out, "Cannot mount 'big': The input file changed while it was read\n") << delay;
    }
    EXPECT_FALSE(has_scratch_directory(dir.path())) << delay;
  }
}

}  // namespace
}  // namespace tessel
