#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.hpp"
#include "directory/directory_tree.hpp"
#include "live/live_file_system.hpp"
#include "test_support.hpp"

// The spawned foreground server is given this environment unchanged.
extern char** environ;

namespace tessel {
namespace {

using testing::fixture_path;
using testing::read_text;
using testing::run_tessel;
using testing::ScratchDir;
namespace fs = std::filesystem;

// Why live mounts cannot be tried on this machine, or nothing.
std::optional<std::string> fuse_unusable() {
  // Opening the device is the actual test, as it can exist and still be denied to this user. The
  // message below reads the errno this call leaves, so nothing that may change errno should be put
  // in between.
  UniqueFd device(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (device.valid()) return std::nullopt;
  return std::string("live mounts need /dev/fuse, which cannot be opened here: ") + std::strerror(errno);
}

class LiveMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, so a machine without FUSE reports skipped
    // tests and not failures.
    if (auto reason = fuse_unusable()) GTEST_SKIP() << *reason;
  }
};

// Looks for an exact match in the fifth field of the mount table. The path must therefore be
// absolute and free of symbolic links and blanks; the table writes blanks as octal escapes.
bool is_mounted(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountpoint;
    fields >> id >> parent >> device >> root >> mountpoint;
    if (mountpoint == path) return true;
  }
  return false;
}

// The command line of a process; empty once the process is gone, which other tests'
// processes may be at any moment (reading the file of a process that ended fails).
std::string command_line_of(const fs::path& process) {
  std::string text;
  UniqueFd fd(::open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  // A failed read drops what was collected, so a process that ends midway counts as gone and is
  // not matched by half a command line.
  return got < 0 ? std::string() : text;
}

// Processes of the tessel program serving `mountpoint`.
std::vector<pid_t> servers_of(const std::string& mountpoint) {
  std::vector<pid_t> servers;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc")) {
    const std::string pid = process.path().filename();
    // Entries of /proc that are not plain numbers, such as "self", are not processes to look at.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command_line = command_line_of(process.path());
    std::vector<std::string> arguments;
    std::istringstream split(command_line);
    // The kernel separates the arguments by zero bytes, so blanks inside an argument do not split
    // it.
    for (std::string argument; std::getline(split, argument, '\0');) arguments.push_back(argument);
    // "mount" may stand anywhere after the program name, because options can precede it. The last
    // argument is compared as it was typed: a server started with a relative mount point is found
    // by that relative text. The size test comes first, as the command line can be empty.
    if (arguments.size() >= 2 && arguments[0] == TESSEL_BINARY &&
        std::find(arguments.begin() + 1, arguments.end(), "mount") != arguments.end() && arguments.back() == mountpoint) {
      servers.push_back(std::stoi(pid));
    }
  }
  return servers;
}

// Waits for `done` to hold. The deadline only keeps a broken build from hanging the
// suite; nothing here measures speed.
bool eventually(const std::function<bool()>& done) {
  // A steady clock, so that setting the system time neither shortens nor extends the wait. The
  // condition is tried before the deadline is looked at, so it is evaluated at least once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Keeps blanks and parentheses from the shell. The text must not contain a single quote, which
// would end the quoting early.
std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

// A mount made by the tessel program, run in `directory`, served from the background;
// a test that fails before unmounting leaves nothing behind.
class BackgroundMount {
 public:
  // `options` follow the subcommand, `options_before` precede it.
  BackgroundMount(const std::string& input, const std::string& mountpoint, const std::string& directory = ".",
                  const std::string& options = "", const std::string& options_before = "")
      : argument_(mountpoint),
        mountpoint_(fs::canonical(fs::path(directory) / mountpoint).string()),
        run_(run_tessel(options_before + " mount " + options + " " + shell_quoted(input) + " " + shell_quoted(mountpoint),
                        directory)) {}
  // The mount table is asked first, because a test that unmounted properly has nothing left to
  // detach. MNT_DETACH removes the mount even while files in it are open.
  ~BackgroundMount() {
    if (is_mounted(mountpoint_)) ::umount2(mountpoint_.c_str(), MNT_DETACH);
  }
  const testing::ProgramRun& run() const { return run_; }
  std::vector<pid_t> servers() const { return servers_of(argument_); }
  // True once the mount and its server are gone.
  bool ended() const {
    // Waits for the server process first and then looks at the mount table once. In the other
    // order, the mount could be gone while the process is still finishing.
    return eventually([this] { return servers().empty(); }) && !is_mounted(mountpoint_);
  }
  // Unmounts as users do.
  bool unmount() const { return std::system(("fusermount3 -u " + shell_quoted(mountpoint_)).c_str()) == 0 && ended(); }

 private:
  // The mount point as typed, which is how it appears in the server's command line.
  std::string argument_;
  // The resolved path, which is how it appears in the mount table. Members are initialised in the
  // order declared here, so the path is resolved before the program runs; fs::canonical throws if
  // the directory does not exist.
  std::string mountpoint_;
  testing::ProgramRun run_;
};

// Every entry under `root` by relative path: true for directories.
std::map<std::string, bool> listing(const std::string& root) {
  // The map sorts by path, so two trees compare equal whatever order their directories are read
  // in.
  std::map<std::string, bool> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    entries[fs::relative(entry.path(), root).string()] = entry.is_directory();
  }
  return entries;
}

// The mount holds the same names and bytes as the written tree, as read-only entries
// whose sizes are those of their contents and whose time is the input's.
void expect_same_tree(const std::string& written, const std::string& mounted, const timespec& modified) {
  const std::map<std::string, bool> expected = listing(written);
  // Without this check, two empty trees would pass as equal.
  ASSERT_FALSE(expected.empty());
  // Fatal, as the loop below relies on each path being present in the mount. It leaves this helper
  // alone; the calling test goes on and can still unmount.
  ASSERT_EQ(listing(mounted), expected);
  for (const auto& [path, directory] : expected) {
    // The size is asked for before the contents are read, so the file system must know the real
    // length up front and not just after a read.
    struct stat attr{};
    ASSERT_EQ(::stat((mounted + "/" + path).c_str(), &attr), 0) << path;
    EXPECT_EQ(attr.st_mode, directory ? (S_IFDIR | 0555) : (S_IFREG | 0444)) << path;
    EXPECT_EQ(attr.st_mtim.tv_sec, modified.tv_sec) << path;
    EXPECT_EQ(attr.st_mtim.tv_nsec, modified.tv_nsec) << path;
    if (directory) continue;
    const std::string contents = read_text(mounted + "/" + path);
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not two whole files.
    EXPECT_TRUE(contents == read_text(written + "/" + path)) << path;
    EXPECT_EQ(static_cast<size_t>(attr.st_size), contents.size()) << path;
  }
}

timespec modification_time(const std::string& path) {
  struct stat attr{};
  // Not fatal, because the function returns a value. On failure the time stays zero and the
  // caller's comparison fails as well.
  EXPECT_EQ(::stat(path.c_str(), &attr), 0);
  return attr.st_mtim;
}

// A scratch directory with an empty mount point "mnt" and the tree of `input` written to "written".
struct MountSite {
  explicit MountSite(const std::string& input, const std::string& options = "") {
    // The members below are initialised before this body runs, so both paths are ready here. The
    // directory must exist before a BackgroundMount resolves it.
    fs::create_directory(mountpoint);
    EXPECT_EQ(run_tessel(options + " " + shell_quoted(input) + " -o " + shell_quoted(written)).status, 0);
  }
  // Declared first because the two paths below are built from it.
  ScratchDir dir;
  std::string mountpoint = fs::canonical(dir.path()).string() + "/mnt";
  std::string written = dir.path() + "/written";
};

TEST_F(LiveMountTest, ShowsTheWrittenTreeOfEveryFormatAndUnmountsCleanly) {
  struct Case {
    const char* fixture;
    const char* options;
    bool before_mount = false;  // the options precede the subcommand
  };
  for (const Case& c : {Case{"elf/x86_64_pie", ""}, Case{"elf/x86_64_pie", "--plain-listings"},
                        Case{"elf/x86_64_pie", "--plain-listings", true}, Case{"elf/mips_be_exe", ""},
                        Case{"macho/exe_arm64", ""}, Case{"macho/universal", ""}, Case{"archive/gnu.a", ""},
                        Case{"archive/darwin.a", ""}, Case{"archive/thin.a", ""}, Case{"archive/damaged_name.a", ""}}) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.options + (c.before_mount ? " before mount" : ""));
    const std::string input = fixture_path(c.fixture);
    MountSite site(input, c.options);
    // The same options went into the written tree, so both sides should match wherever the options
    // stand. The mount is declared after the site and is therefore destroyed first, also when an
    // assertion leaves the loop early.
    BackgroundMount mount(input, site.mountpoint, ".", c.before_mount ? "" : c.options, c.before_mount ? c.options : "");
    ASSERT_EQ(mount.run().status, 0);
    EXPECT_EQ(mount.run().out, "Mounted '" + input + "' at '" + site.mountpoint + "'\n");
    // The program returned after starting its server, so exactly one process should remain.
    EXPECT_EQ(mount.servers().size(), 1u);
    expect_same_tree(site.written, site.mountpoint, modification_time(input));
    EXPECT_TRUE(mount.unmount());
  }
}

// The entries below `root` by relative path, links not followed: 'd' for directories,
// 'l' and the target for links, else 'f' and the bytes.
std::map<std::string, std::string> entries_with_contents(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // A purely textual relative path. fs::relative would resolve links and list a link under the
    // name of its target.
    const std::string path = entry.path().lexically_relative(root).string();
    // Tested before is_directory(), which follows links and would report a link to a directory as
    // a directory.
    if (entry.is_symlink()) {
      entries[path] = "l " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[path] = "d";
    } else {
      entries[path] = "f " + read_text(entry.path());
    }
  }
  return entries;
}

TEST_F(LiveMountTest, ShowsADirectoryAsItIsWrittenWithLinksAndTheIndex) {
  ScratchDir dir;
  const std::string input = fs::canonical(dir.path()).string() + "/in";
  fs::create_directories(input + "/sub");
  fs::copy_file(fixture_path("elf/x86_64_pie"), input + "/x86_64_pie");
  fs::copy_file(fixture_path("archive/bsd.a"), input + "/sub/bsd.a");
  { std::ofstream(input + "/notes.txt") << "plain text, not an object file\n"; }
  // A relative link that stays inside the input and is kept as a link. The next one points to "/",
  // outside the input, and should be reported as skipped.
  fs::create_symlink("x86_64_pie", input + "/sub_link");
  fs::create_symlink("/", input + "/outside");
  MountSite site(input);
  BackgroundMount mount(input, site.mountpoint);
  ASSERT_EQ(mount.run().status, 0);
  std::vector<std::string> top;
  for (const fs::directory_entry& entry : fs::directory_iterator(site.mountpoint)) {
    top.push_back(entry.path().filename());
  }
  std::sort(top.begin(), top.end());
  // "notes.txt" and "outside" have no entry of their own; they appear as lines in "skipped".
  // "index" is added and has no counterpart in the input.
  EXPECT_EQ(top, (std::vector<std::string>{"index", "skipped", "sub", "sub_link", "x86_64_pie"}));
  struct stat attr{};
  // lstat looks at the link itself, where stat would describe the file behind it.
  ASSERT_EQ(::lstat((site.mountpoint + "/sub_link").c_str(), &attr), 0);
  EXPECT_TRUE(S_ISLNK(attr.st_mode));
  const std::map<std::string, std::string> written = entries_with_contents(site.written);
  EXPECT_EQ(written.at("sub_link"), "l x86_64_pie");
  EXPECT_EQ(written.at("skipped"), "f notes.txt\tnot an object file (Unknown file magic)\noutside\tlink leads outside the directory\n");
  // Covers link targets as well as file bytes, because both are part of the stored value.
  EXPECT_TRUE(entries_with_contents(site.mountpoint) == written);
  EXPECT_TRUE(mount.unmount());
}

TEST_F(LiveMountTest, RefusesEveryChangeWithEROFS) {
  const std::string input = fixture_path("elf/x86_64_pie");
  MountSite site(input);
  BackgroundMount mount(input, site.mountpoint);
  ASSERT_EQ(mount.run().status, 0);
  const std::string directory = site.mountpoint + "/00 Header (elf, 64bit)";
  const std::string file = directory + "/header";
  // The file has to exist first, or the calls would fail with a different error and say nothing
  // about read-only behaviour.
  ASSERT_TRUE(fs::is_regular_file(file));
  // Each change is wrapped in a function so that it runs inside the loop, right after errno is
  // cleared. None should succeed, so the order of the entries does not matter.
  const std::vector<std::pair<std::string, std::function<int()>>> changes = {
      {"open for writing", [&] { return ::open(file.c_str(), O_WRONLY); }},
      {"create", [&] { return ::open((directory + "/new").c_str(), O_WRONLY | O_CREAT, 0644); }},
      {"truncate", [&] { return ::truncate(file.c_str(), 0); }},
      {"chmod", [&] { return ::chmod(file.c_str(), 0777); }},
      {"rename", [&] { return ::rename(file.c_str(), (directory + "/moved").c_str()); }},
      {"unlink", [&] { return ::unlink(file.c_str()); }},
      {"mkdir", [&] { return ::mkdir((directory + "/sub").c_str(), 0755); }},
      {"rmdir", [&] { return ::rmdir(directory.c_str()); }},
  };
  for (const auto& [name, change] : changes) {
    // Cleared so that EROFS left by the previous change cannot make this one pass.
    errno = 0;
    EXPECT_EQ(change(), -1) << name;
    EXPECT_EQ(errno, EROFS) << name;
  }
  EXPECT_TRUE(mount.unmount());
}

TEST_F(LiveMountTest, KeepsShowingTheInputAsItWasWhenMounted) {
  const std::string original = fixture_path("macho/universal");
  MountSite site(original);
  // A private copy, since the test overwrites its input and the fixture must stay intact for other
  // tests.
  const std::string input = site.dir.path() + "/input";
  fs::copy_file(original, input);
  // Read before the input is changed: the mount should keep this time, not the one of the later
  // write.
  const timespec modified = modification_time(input);
  BackgroundMount mount(input, site.mountpoint);
  ASSERT_EQ(mount.run().status, 0);
  // Nothing is rendered yet: every file is produced after the input changed.
  { std::ofstream(input, std::ios::trunc) << std::string(100, 'x'); }
  // The file was just overwritten in place with 100 bytes and now shrinks to 10. Reading it again
  // would show the wrong bytes or run past its end, so a match with the written tree shows that
  // the mount uses its own view of the input.
  fs::resize_file(input, 10);
  expect_same_tree(site.written, site.mountpoint, modified);
  EXPECT_TRUE(mount.unmount());
}

TEST_F(LiveMountTest, ServesConcurrentReadersTheSameBytes) {
  const std::string input = fixture_path("elf/aarch64_exe");
  MountSite site(input);
  BackgroundMount mount(input, site.mountpoint);
  ASSERT_EQ(mount.run().status, 0);
  std::vector<std::string> files;
  for (const auto& [path, directory] : listing(site.written)) {
    if (!directory) files.push_back(path);
  }
  // Threads count mismatches here, and the check is made after they are joined.
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    // `reader` is captured by value because the loop changes it while earlier threads are still
    // running.
    readers.emplace_back([&, reader] {
      for (size_t i = 0; i < files.size(); ++i) {
        // Each thread starts a quarter further into the list and wraps around: with 40 files they
        // begin at 0, 10, 20 and 30. They ask for different files at first and later for files
        // that another thread has read or is reading.
        const std::string& path = files[(i + reader * files.size() / 4) % files.size()];
        if (read_text(site.mountpoint + "/" + path) != read_text(site.written + "/" + path)) ++mismatches;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(mount.unmount());
}

// The tessel program serving in the foreground, with its output line read.
class ForegroundServer {
 public:
  // Spawns the server with its output connected to a pipe and returns once the first line has
  // arrived, so the caller can use the mount without waiting.
  ForegroundServer(const std::string& input, const std::string& mountpoint) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its output into the pipe. The next action closes its copy of the read end,
    // which belongs to this process.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    std::vector<std::string> arguments = {TESSEL_BINARY, "mount", "--foreground", input, mountpoint};
    // These pointers refer to the strings in `arguments`, which must stay unchanged until the
    // spawn. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // A test runner started in the background may ignore SIGINT; the server must not.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // An ignored signal stays ignored across exec, so the default action is restored for the
    // child. The set takes effect through the flag that follows.
    posix_spawnattr_setsigdefault(&attributes, &interrupt);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    EXPECT_EQ(posix_spawn(&pid_, TESSEL_BINARY, &actions, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // This process has closed its write end by now, so a server that ends before printing gives
    // end of file and the read does not block for good.
    UniqueFd output(ends[0]);
    // The line comes once the mount is in place.
    char c;
    while (::read(output.get(), &c, 1) == 1 && c != '\n') line_.push_back(c);
  }

  const std::string& line() const { return line_; }
  // The exit status once the server has ended; -1 when it had to be killed.
  int status() {
    int status = 0;
    // Polls without blocking so that the deadline applies. waitpid collects the process when it
    // succeeds, so this method works once per server.
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      return -1;
    }
    // A server ended by a signal also gives -1, so a result of 0 means that it finished by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void interrupt() const { ::kill(pid_, SIGINT); }

 private:
  pid_t pid_ = 0;
  std::string line_;
};

TEST_F(LiveMountTest, ForegroundServerEndsOnInterruptOrUnmount) {
  const std::string input = fixture_path("macho/universal");
  MountSite site(input);

  // Both servers use the same mount point, so the second can start only because the first has
  // removed its mount.
  ForegroundServer interrupted(input, site.mountpoint);
  EXPECT_EQ(interrupted.line(), "Mounted '" + input + "' at '" + site.mountpoint + "'");
  EXPECT_TRUE(is_mounted(site.mountpoint));
  interrupted.interrupt();
  // Zero shows that the interrupt was handled; a process killed by SIGINT has no exit status.
  EXPECT_EQ(interrupted.status(), 0);
  EXPECT_FALSE(is_mounted(site.mountpoint));

  ForegroundServer unmounted(input, site.mountpoint);
  ASSERT_TRUE(is_mounted(site.mountpoint));
  // Here the mount is taken away from outside, and the server has to notice and end without a
  // signal.
  EXPECT_EQ(std::system(("umount " + shell_quoted(site.mountpoint)).c_str()), 0);
  EXPECT_EQ(unmounted.status(), 0);
  EXPECT_FALSE(is_mounted(site.mountpoint));
}

TEST_F(LiveMountTest, BackgroundServerUnmountsWhenTerminated) {
  const std::string input = fixture_path("elf/x86_64_pie");
  MountSite site(input);
  // A mount point relative to the scratch directory's parent: the server leaves that
  // working directory and must still find its mount.
  const fs::path scratch = fs::canonical(site.dir.path());
  // For a scratch directory "/tmp/abc" the argument is "abc/mnt" and the program runs in "/tmp".
  BackgroundMount mount(input, (scratch.filename() / "mnt").string(), scratch.parent_path());
  ASSERT_EQ(mount.run().status, 0);
  const std::vector<pid_t> servers = mount.servers();
  // Fatal, because front() below needs an element and the signal must go to exactly this server.
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_TRUE(is_mounted(site.mountpoint));
  ::kill(servers.front(), SIGTERM);
  EXPECT_TRUE(mount.ended());
}

// A hand-made tree served by this process, for what the object files on hand never
// produce: a producer that fails, and contents larger than the cache allows.
class InProcessMount {
 public:
  InProcessMount(Node root, const std::string& mountpoint, CacheLimits limits, TreeLimits planned = {})
      : mountpoint_(mountpoint) {
    auto served = std::make_unique<ServedTree>(nullptr, std::move(root), timespec{1234567, 89},
                                               std::move(limits), planned);
    auto mounted = LiveFileSystem::mount(mountpoint, std::move(served), "hand-made");
    if (!mounted.ok()) {
      ADD_FAILURE() << mounted.error().message;
      return;
    }
    live_ = std::move(mounted).value();
    server_ = std::thread([this] { EXPECT_TRUE(testing::succeeded(live_->serve())); });
  }
  ~InProcessMount() {
    if (!live_) return;
    ::umount2(mountpoint_.c_str(), MNT_DETACH);
    server_.join();
  }

 private:
  std::string mountpoint_;
  std::unique_ptr<LiveFileSystem> live_;
  std::thread server_;
};

TEST_F(LiveMountTest, AFailingFileGivesEIOAndTheRestIsStillServed) {
  ScratchDir dir;
  const std::string mountpoint = fs::canonical(dir.path()).string() + "/mnt";
  fs::create_directory(mountpoint);
  // The lines add up to 208890 bytes, far above the memory limit of 1000 and twice the disk budget
  // set below.
  std::string large;
  for (int line = 0; line < 20000; ++line) large += "line " + std::to_string(line) + "\n";
  std::vector<Node> children;
  children.push_back(lazy_file("broken", {}, [](Sink&) -> Result<> {
    return Error{Error::Kind::Disassembly, "engine gave up", 0x1000};
  }));
  // `large` is captured by reference, so it must outlive the mount; the mount is declared later
  // and is destroyed first.
  children.push_back(lazy_file("large", {}, [&large](Sink& sink) -> Result<> {
    for (size_t at = 0; at < large.size(); at += 4096) {
      // append() stops at the end of the source, so the 51st and last piece is 4090 bytes long.
      sink.out().append(large, at, 4096);
      sink.checkpoint();
    }
    return {};
  }));
  children.push_back(file_node("small", "hello"));
  CacheLimits limits;
  limits.memory_file_limit = 1000;
  limits.disk_budget = large.size() / 2;
  limits.scratch_directory = dir.path();
  InProcessMount mount(dir_node("root", std::move(children)), mountpoint, limits);

  errno = 0;
  // The error shows up when the file is opened, before any read.
  EXPECT_EQ(::open((mountpoint + "/broken").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EIO);
  // Larger than every budget: rendered to a scratch file that the open file keeps.
  EXPECT_TRUE(read_text(mountpoint + "/large") == large);
  // A second read has to give the same bytes although the file does not fit the disk budget.
  EXPECT_TRUE(read_text(mountpoint + "/large") == large);
  EXPECT_EQ(read_text(mountpoint + "/small"), "hello");
  struct stat attr{};
  ASSERT_EQ(::stat((mountpoint + "/small").c_str(), &attr), 0);
  EXPECT_EQ(attr.st_mtim.tv_sec, 1234567);
  EXPECT_EQ(attr.st_size, 5);
}

// The private copies of inputs this process maps: deleted files in `scratch`, each once.
size_t mapped_copies(const std::string& scratch) {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> inodes;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, mode, offset, device, inode, path, deleted;
    fields >> range >> mode >> offset >> device >> inode >> path >> deleted;
    if (path.rfind(scratch + "/", 0) == 0 && deleted == "(deleted)") inodes.insert(inode);
  }
  return inodes.size();
}

TEST_F(LiveMountTest, BrowsingADirectoryBeyondTheBudgetLetsGoOfPlansAndTheirCopies) {
  ScratchDir dir;
  const std::string base = fs::canonical(dir.path()).string();
  const std::string input = base + "/in";
  const std::string scratch = base + "/scratch";
  const std::string mountpoint = base + "/mnt";
  for (const std::string& made : {input + "/sub", scratch, mountpoint}) fs::create_directories(made);
  const std::vector<std::string> fixtures = {"elf/x86_64_pie", "elf/aarch64_exe", "elf/i386_exe", "elf/mips_be_exe",
                                             "elf/x86_64_shared.so", "macho/exe_arm64", "archive/gnu.a",
                                             "archive/bsd.a"};
  for (size_t i = 0; i < fixtures.size(); ++i) {
    fs::copy_file(fixture_path(fixtures[i]), input + (i % 2 ? "/sub/" : "/") + std::to_string(i));
  }
  ASSERT_EQ(run_tessel(shell_quoted(input) + " -o " + shell_quoted(base + "/written")).status, 0);
  const std::map<std::string, std::string> written = entries_with_contents(base + "/written");
  Result<DirectoryTree> planned = plan_directory(input, "in", scratch);
  ASSERT_TRUE(testing::succeeded(planned));
  // Nothing rendered is kept, so that every read renders from the tree as planned then.
  CacheLimits limits;
  limits.memory_budget = 0;
  limits.disk_budget = 0;
  limits.scratch_directory = scratch;
  constexpr size_t TREES = 2;
  InProcessMount mount(std::move(planned->root), mountpoint, limits, TreeLimits{TREES, uint64_t{1} << 30});

  // Every file by path: its number and its bytes, read past the kernel's cache.
  auto browse = [&](size_t& most_copies) {
    std::map<std::string, std::pair<ino_t, std::string>> seen;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(mountpoint)) {
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      struct stat attr{};
      EXPECT_EQ(::stat(entry.path().c_str(), &attr), 0);
      UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
      ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
      Result<std::string> contents = read_all(fd.get());
      EXPECT_TRUE(testing::succeeded(contents)) << entry.path();
      seen[entry.path().lexically_relative(mountpoint).string()] = {attr.st_ino, contents.ok() ? *contents : ""};
      most_copies = std::max(most_copies, mapped_copies(scratch));
    }
    return seen;
  };
  size_t most_copies = 0;
  const auto first = browse(most_copies);
  ASSERT_FALSE(first.empty());
  for (const auto& [path, seen] : first) EXPECT_EQ("f " + seen.second, written.at(path)) << path;
  // The plans in use, and those open files keep until their release arrives; never all eight.
  EXPECT_LE(most_copies, TREES + 2);
  EXPECT_TRUE(eventually([&] { return mapped_copies(scratch) <= TREES; }));

  // Browsed again, the files let go of are planned again: the same numbers, the same bytes.
  const auto again = browse(most_copies);
  EXPECT_TRUE(again == first);
  EXPECT_LE(most_copies, TREES + 2);

  // A file changed since: planned again from its new bytes, under new numbers, which the
  // kernel comes to look up in place of those it holds.
  fs::copy_file(fixture_path("elf/x86_64_object.o"), input + "/0", fs::copy_options::overwrite_existing);
  ASSERT_EQ(run_tessel(shell_quoted(input) + " -o " + shell_quoted(base + "/changed")).status, 0);
  const std::map<std::string, std::string> changed = entries_with_contents(base + "/changed");
  const auto after_change = browse(most_copies);
  size_t checked = 0;
  for (const auto& [path, seen] : after_change) {
    // The index reads every file afresh, while the kernel still has its old size.
    if (path.rfind("index/", 0) == 0) continue;
    EXPECT_EQ("f " + seen.second, changed.at(path)) << path;
    if (path.rfind("0/", 0) != 0) {
      EXPECT_EQ(seen.first, first.at(path).first) << path;
    }
    ++checked;
  }
  EXPECT_EQ(checked, std::count_if(changed.begin(), changed.end(), [](const auto& entry) {
              return entry.second[0] == 'f' && entry.first.rfind("index/", 0) != 0;
            }));

  // Readers at once, while the trees they read come and go under them, see the same.
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 3; ++reader) {
    readers.emplace_back([&] {
      size_t copies = 0;
      EXPECT_TRUE(browse(copies) == after_change);
    });
  }
  for (std::thread& reader : readers) reader.join();
}

// These mounts are refused with exit code 1 and one line that gives the reason. A plain test and
// not part of LiveMountTest, so it also runs where /dev/fuse cannot be opened.
TEST(LiveMountCommandLine, RefusesBadInputsAndMountPointsWithOneLine) {
  ScratchDir dir;
  fs::copy_file(fixture_path("elf/x86_64_pie"), dir.path() + "/in");
  { std::ofstream(dir.path() + "/lib.a") << "!<arch>\n" << std::string(60, ' '); }
  { std::ofstream(dir.path() + "/cache") << "dyld_v1   arm64e" << std::string(16, '\0'); }
  fs::create_directory(dir.path() + "/empty");
  fs::create_directory(dir.path() + "/full");
  { std::ofstream(dir.path() + "/full/file") << "x"; }
  // The program runs inside the scratch directory, so the relative names given here come back
  // unchanged in the messages. The pairs cover a refused input first and then a refused mount
  // point with a good input.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cache empty", "Cannot mount 'cache': DyldCache files are unsupported yet\n"},
      {"missing empty", "Cannot mount 'missing': No such file or directory\n"},
      {"in nowhere", "Cannot mount 'in' at 'nowhere': No such file or directory\n"},
      {"in full", "Cannot mount 'in' at 'full': Directory not empty\n"},
      {"in /proc", "Cannot mount 'in' at '/proc': mount point '/proc' is in use\n"},
      {"in lib.a", "Cannot mount 'in' at 'lib.a': Not a directory\n"},
  };
  for (const auto& [arguments, line] : cases) {
    testing::ProgramRun run = run_tessel("mount " + arguments, dir.path());
    EXPECT_EQ(run.status, 1) << arguments;
    EXPECT_EQ(run.out, line);
  }
  // A refused mount must leave its directory untouched and unmounted.
  EXPECT_TRUE(fs::is_empty(dir.path() + "/empty"));
  EXPECT_FALSE(is_mounted(fs::canonical(dir.path()).string() + "/empty"));
}

TEST(LiveMountCommandLine, HelpDescribesTheCommand) {
  ScratchDir dir;
  for (const char* arguments : {"mount --help", "help mount"}) {
    testing::ProgramRun help = run_tessel(arguments, dir.path());
    EXPECT_EQ(help.status, 0) << arguments;
    for (const char* text : {"tessel mount [OPTIONS] FILE MOUNTPOINT", "-f,--foreground", "fusermount3 -u MOUNTPOINT",
                             "tessel mount /usr/bin/env /tmp/env", "beyond 32 trees or 512 MiB"}) {
      EXPECT_NE(help.out.find(text), std::string::npos) << arguments << ": " << text;
    }
  }
  // The name after "help" is only asked about: nothing is mounted or written.
  EXPECT_NE(run_tessel("help demo", dir.path()).out.find("Mounts itself for demo purposes"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_NE(run_tessel("--help").out.find("Mounts FILE at MOUNTPOINT as a live, read-only file system"),
            std::string::npos);
  EXPECT_EQ(run_tessel("mount").status, 2);
  EXPECT_EQ(run_tessel("mount only-one").status, 2);
}

}  // namespace
}  // namespace tessel
