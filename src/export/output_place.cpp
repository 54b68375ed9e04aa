#include "export/output_place.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/file_io.hpp"

namespace tessel {
namespace {

// A file-system object, told apart from every other one by its device and inode numbers.
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

// The object at `path`, following a final symbolic link only when `follow` is set;
// nothing when there is none.
std::optional<FileId> file_id(const std::string& path, bool follow) {
  struct stat info{};
  int result = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (result != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

// Whether `id` is `directory` or a directory above it. The system resolves each "..", so
// links on the way count where they lead.
bool in_lineage(std::string directory, FileId id) {
  std::optional<FileId> previous;
  while (std::optional<FileId> current = file_id(directory, true)) {
    if (*current == id) return true;
    if (current == previous) return false;  // the root is its own parent
    previous = current;
    directory += "/..";
  }
  return false;
}

// The directory that holds `path`, as text.
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A trailing slash would make the system follow a symbolic link at the path; without one,
// a link there is itself what gets replaced.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool is_input(FileId id, const std::string& input) {
  return file_id(input, false) == id || file_id(input, true) == id;
}

// Whether removing `id` would take the input with it: it is the directory that holds the
// input path or, for a link, the linked file, or a directory above them.
bool holds_input(FileId id, const std::string& input) {
  if (in_lineage(parent_of(input), id)) return true;
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(input, error);
  return !error && in_lineage(real.parent_path().string(), id);
}

// Refuses to replace the entry `existing` at `path` when that would take the input, the
// current directory or a directory above them with it.
Result<> check_replacement(FileId existing, const std::string& path, const std::string& input) {
  if (is_input(existing, input)) return failure("The output path is the input file");
  if (in_lineage(".", existing)) return failure("The output path is the current directory or a directory above it");
  if (holds_input(existing, input)) {
    return failure("The output path is the input's directory or a directory above it");
  }
  std::string name = name_of(path);
  if (name == "." || name == "..") return failure("The output path ends in '.' or '..'");
  return {};
}

// What failed when the output path cannot be made: named, so that a reason such as
// "Permission denied" is not taken for one about the input.
std::string cannot_create(const std::string& path) { return "cannot create '" + path + "'"; }

Error already_there(const std::string& path) { return failure("'" + path + "' exists; -c replaces it"); }

Result<> check_parent(const std::string& parent, const std::string& path) {
  struct stat info{};
  if (::stat(parent.c_str(), &info) != 0) return system_error(cannot_create(path));
  if (!S_ISDIR(info.st_mode)) return system_error(ENOTDIR, cannot_create(path));
  return {};
}

// Set by the signal handler, polled by the writer between files. A lock-free atomic may be
// stored to from a handler, and the writer may run on other threads.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Only records the signal: everything else happens in normal code once the writer stops.
void note_signal(int signal) { caught.store(signal); }

constexpr std::array<int, 3> STOP_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// For its lifetime the stop signals are caught, except those ignored when it began (as under
// nohup), and a file-size limit is a write error. The previous actions come back at the end.
class SignalScope {
 public:
  SignalScope() {
    caught.store(0);
    struct sigaction catching{};
    catching.sa_handler = note_signal;
    sigemptyset(&catching.sa_mask);
    catching.sa_flags = SA_RESTART;
    for (size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
      ::sigaction(STOP_SIGNALS[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(STOP_SIGNALS[i], &catching, nullptr);
    }
  }
  ~SignalScope() {
    for (size_t i = 0; i < STOP_SIGNALS.size(); ++i) ::sigaction(STOP_SIGNALS[i], &previous_[i], nullptr);
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

 private:
  std::array<struct sigaction, STOP_SIGNALS.size()> previous_{};
  FileSizeLimitScope file_size_limit_;
};

std::string interruption_text(int signal) { return std::string("Interrupted by SIG") + ::sigabbrev_np(signal); }

// A new empty directory with a fresh name in `parent` and the permissions mkdir would give it
// (mkdtemp makes it private).
Result<std::string> make_scratch_dir(const OutputPlace& place) {
  std::string path = place.parent + "/.tessel-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return system_error(cannot_create(place.path));
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::chmod(path.c_str(), 0777 & ~mask) != 0) {
    Error error = system_error(cannot_create(place.path));
    ::rmdir(path.c_str());
    return error;
  }
  return path;
}

// Moves the complete tree at `scratch` to the output path. An entry being replaced is
// swapped with it in one step, so the output path always holds the old tree or the new one;
// the old one is left at `scratch`.
Result<> move_into_place(const std::string& scratch, const OutputPlace& place) {
  const char* from = scratch.c_str();
  const char* to = place.path.c_str();
  if (place.replace) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) return {};
    if (errno != ENOENT) return system_error(cannot_create(place.path));
  }
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return already_there(place.path);
  return system_error(cannot_create(place.path));
}

}  // namespace

Result<OutputPlace> check_output(const std::string& output, const std::string& input, bool replace) {
  OutputPlace place{"", without_trailing_slashes(output), replace};
  if (place.path.empty()) return system_error(ENOENT, cannot_create(output));
  place.parent = parent_of(place.path);
  Result<> parent = check_parent(place.parent, place.path);
  if (!parent.ok()) return parent.error();
  struct stat existing{};
  if (::lstat(place.path.c_str(), &existing) != 0) {
    if (errno == ENOENT) return place;
    return system_error(cannot_create(place.path));
  }
  if (!replace) return already_there(place.path);
  Result<> replaceable = check_replacement(FileId{existing.st_dev, existing.st_ino}, place.path, input);
  if (!replaceable.ok()) return replaceable.error();
  return place;
}

Result<> place_tree(const OutputPlace& place, const TreeWriter& write, const std::function<void()>& removing_old) {
  SignalScope signals;
  Result<std::string> scratch = make_scratch_dir(place);
  if (!scratch.ok()) return scratch.error();
  Result<> outcome = write(*scratch, [] { return caught.load() != 0; });
  if (int signal = caught.load()) outcome = failure(interruption_text(signal));
  if (outcome.ok()) outcome = move_into_place(*scratch, place);
  // Left at the scratch path: the unfinished tree, the replaced entry, or nothing.
  struct stat left{};
  if (outcome.ok() && removing_old && ::lstat(scratch->c_str(), &left) == 0) removing_old();
  std::error_code ignored;
  std::filesystem::remove_all(*scratch, ignored);
  return outcome;
}

int caught_signal() { return caught.load(); }

}  // namespace tessel
