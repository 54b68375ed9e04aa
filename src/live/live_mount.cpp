#include "live/live_mount.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "live/live_file_system.hpp"
#include "live/private_input.hpp"
#include "live/scratch_file.hpp"
#include "mount/mount.hpp"

namespace tessel {
namespace {

constexpr const char* FUSE_DEVICE = "/dev/fuse";

std::string cannot_mount_at_line(const std::string& input, const std::string& mountpoint, const std::string& reason) {
  return "Cannot mount '" + input + "' at '" + mountpoint + "': " + reason + "\n";
}

int print_line(const std::string& line, int status) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return status;
}

// Why nothing can be mounted at `mountpoint`: it has to be an empty directory, and
// the kernel has to offer FUSE.
std::optional<std::string> mountpoint_problem(const std::string& mountpoint) {
  struct stat info{};
  if (::stat(mountpoint.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return std::strerror(ENOTDIR);
  std::error_code error;
  const bool empty = std::filesystem::is_empty(mountpoint, error);
  if (error) return error.message();
  if (!empty) return std::strerror(ENOTEMPTY);
  if (::access(FUSE_DEVICE, F_OK) != 0) return std::string(FUSE_DEVICE) + ": " + std::strerror(errno);
  return std::nullopt;
}

// Reads the input once and plans its tree; renders nothing.
std::variant<std::unique_ptr<ServedTree>, std::string> plan(const std::string& input) {
  CacheLimits limits;
  limits.scratch_directory = scratch_directory();
  auto copied = copy_input(input, limits.scratch_directory);
  if (auto* reason = std::get_if<std::string>(&copied)) return *reason;
  PrivateInput& source = std::get<PrivateInput>(copied);
  Node root = build_tree_from_bytes(source.file->bytes(), input);
  // Planning read headers and tables; each rendering maps again only what it reads.
  source.file->release(source.file->bytes());
  return std::make_unique<ServedTree>(MountedTree{std::move(source.file), std::move(root)}, source.modified,
                                      std::move(limits));
}

// Mounts and prepares to serve; the line reporting the outcome, and the file system
// when it is mounted.
std::pair<std::string, std::unique_ptr<LiveFileSystem>> mount_tree(const std::string& input,
                                                                  const std::string& mountpoint,
                                                                  std::unique_ptr<ServedTree> tree) {
  auto mounted = LiveFileSystem::mount(mountpoint, std::move(tree), input);
  if (auto* reason = std::get_if<std::string>(&mounted)) return {cannot_mount_at_line(input, mountpoint, *reason), nullptr};
  auto live = std::move(std::get<std::unique_ptr<LiveFileSystem>>(mounted));
  if (auto reason = live->stop_on_signals()) return {cannot_mount_at_line(input, mountpoint, *reason), nullptr};
  return {mounted_line(input, mountpoint), std::move(live)};
}

int serve_attached(const std::string& input, const std::string& mountpoint, std::unique_ptr<ServedTree> tree) {
  auto [line, live] = mount_tree(input, mountpoint, std::move(tree));
  if (!live) return print_line(line, 1);
  print_line(line, 0);
  live->serve();
  return 0;
}

// The server of a background mount leaves the caller's session, terminal and working
// directory: closing the terminal does not end it, and it keeps no directory busy.
void leave_caller() {
  ::setsid();
  if (::chdir("/") != 0) return;
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.valid()) return;
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null.get(), stream);
}

// The first byte of a report is the exit status; the rest is the line to print. A
// report that cannot be sent reaches the caller as a server that ended early.
void send_report(UniqueFd report, const std::string& line, int status) {
  write_all(report.get(), static_cast<char>(status) + line);
}

int relay_report(UniqueFd report, pid_t server, const std::string& input, const std::string& mountpoint) {
  const std::string received = read_all(report.get());
  if (received.empty()) {
    ::waitpid(server, nullptr, 0);
    return print_line(cannot_mount_at_line(input, mountpoint, "the serving process ended early"), 1);
  }
  const int status = received[0];
  if (status != 0) ::waitpid(server, nullptr, 0);
  return print_line(received.substr(1), status);
}

// Mounts in a new background process that keeps serving; returns once it reported.
int serve_detached(const std::string& input, const std::string& mountpoint, std::unique_ptr<ServedTree> tree) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return print_line(cannot_mount_at_line(input, mountpoint, std::strerror(errno)), 1);
  UniqueFd report_in(ends[0]);
  UniqueFd report_out(ends[1]);
  std::fflush(stdout);
  const pid_t server = ::fork();
  if (server < 0) return print_line(cannot_mount_at_line(input, mountpoint, std::strerror(errno)), 1);
  if (server > 0) {
    report_out = UniqueFd();
    return relay_report(std::move(report_in), server, input, mountpoint);
  }
  report_in = UniqueFd();
  auto [line, live] = mount_tree(input, mountpoint, std::move(tree));
  if (!live) {
    send_report(std::move(report_out), line, 1);
    return 1;
  }
  leave_caller();
  send_report(std::move(report_out), line, 0);
  live->serve();
  return 0;
}

}  // namespace

int live_mount(const std::string& input, const std::string& mountpoint, bool foreground) {
  if (auto reason = check_kind(input)) return print_line(cannot_mount_line(input, *reason), 1);
  if (auto reason = mountpoint_problem(mountpoint)) {
    return print_line(cannot_mount_at_line(input, mountpoint, *reason), 1);
  }
  auto planned = plan(input);
  if (auto* reason = std::get_if<std::string>(&planned)) return print_line(cannot_mount_line(input, *reason), 1);
  auto tree = std::move(std::get<std::unique_ptr<ServedTree>>(planned));
  if (foreground) return serve_attached(input, mountpoint, std::move(tree));
  return serve_detached(input, mountpoint, std::move(tree));
}

}  // namespace tessel
