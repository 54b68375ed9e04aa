#include "live/live_mount.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "directory/directory_tree.hpp"
#include "input/private_input.hpp"
#include "input/scratch_file.hpp"
#include "live/live_file_system.hpp"
#include "planner/planner.hpp"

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

// A directory on another device than its parent has something mounted on it.
bool is_mount_point(const std::string& path, const struct stat& info) {
  struct stat parent{};
  return ::stat((path + "/..").c_str(), &parent) == 0 && parent.st_dev != info.st_dev;
}

Error mount_point_in_use(const std::string& mountpoint) {
  return failure("mount point '" + mountpoint + "' is in use");
}

// Something can be mounted at `mountpoint` only when it is an empty directory and the
// kernel offers FUSE.
Result<> check_mountpoint(const std::string& mountpoint) {
  struct stat info{};
  if (::stat(mountpoint.c_str(), &info) != 0) {
    // What is left of a mount whose server is gone.
    if (errno == ENOTCONN) return mount_point_in_use(mountpoint);
    return system_error();
  }
  if (!S_ISDIR(info.st_mode)) return system_error(ENOTDIR);
  std::error_code error;
  const bool empty = std::filesystem::is_empty(mountpoint, error);
  if (error) return system_error(error.value());
  if (!empty) return is_mount_point(mountpoint, info) ? mount_point_in_use(mountpoint) : system_error(ENOTEMPTY);
  if (::access(FUSE_DEVICE, F_OK) != 0) return system_error(FUSE_DEVICE);
  return {};
}

// Plans the tree of the input's private copy; renders nothing.
std::unique_ptr<ServedTree> plan(const std::string& input, PrivateInput source, FileKind kind,
                                 const PlanOptions& options, CacheLimits limits) {
  PlanOptions file_options = options;
  file_options.file_path = input;
  Node root = plan_tree(source.file->bytes(), kind, input, file_options);
  // Planning read headers and tables; each rendering maps again only what it reads.
  source.file->release(source.file->bytes());
  return std::make_unique<ServedTree>(std::move(source.file), std::move(root), source.modified, std::move(limits));
}

// Mounts and prepares to serve; the line reporting the outcome, and the file system
// when it is mounted.
std::pair<std::string, std::unique_ptr<LiveFileSystem>> mount_tree(const std::string& input,
                                                                  const std::string& mountpoint,
                                                                  std::unique_ptr<ServedTree> tree) {
  Result<std::unique_ptr<LiveFileSystem>> mounted = LiveFileSystem::mount(mountpoint, std::move(tree), input);
  if (!mounted.ok()) return {cannot_mount_at_line(input, mountpoint, mounted.error().message), nullptr};
  std::unique_ptr<LiveFileSystem> live = std::move(mounted).value();
  Result<> handled = live->stop_on_signals();
  if (!handled.ok()) return {cannot_mount_at_line(input, mountpoint, handled.error().message), nullptr};
  return {mounted_line(input, mountpoint), std::move(live)};
}

// The exit status of a server once its loop ended; a loop that broke says why.
int served_status(const Result<>& served, const std::string& input, const std::string& mountpoint) {
  if (served.ok()) return 0;
  std::fputs(cannot_mount_at_line(input, mountpoint, served.error().message).c_str(), stderr);
  return 1;
}

int serve_attached(const std::string& input, const std::string& mountpoint, std::unique_ptr<ServedTree> tree) {
  auto [line, live] = mount_tree(input, mountpoint, std::move(tree));
  if (!live) return print_line(line, 1);
  print_line(line, 0);
  return served_status(live->serve(), input, mountpoint);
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
  (void)write_all(report.get(), static_cast<char>(status) + line);
}

int relay_report(UniqueFd report, pid_t server, const std::string& input, const std::string& mountpoint) {
  Result<std::string> report_read = read_all(report.get());
  const std::string received = report_read.ok() ? std::move(report_read).value() : std::string();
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
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return print_line(cannot_mount_at_line(input, mountpoint, system_error().message), 1);
  }
  UniqueFd report_in(ends[0]);
  UniqueFd report_out(ends[1]);
  std::fflush(stdout);
  const pid_t server = ::fork();
  if (server < 0) return print_line(cannot_mount_at_line(input, mountpoint, system_error().message), 1);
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
  return served_status(live->serve(), input, mountpoint);
}

// Serves the tree of a whole directory: listed now, each file planned when first looked into.
int mount_directory(const std::string& input, const std::string& mountpoint, bool foreground,
                    const PlanOptions& options, CacheLimits limits) {
  Result<DirectoryTree> planned = plan_directory(input, input, limits.scratch_directory, options);
  if (!planned.ok()) return print_line(cannot_mount_line(input, planned.error().message), 1);
  Result<> usable = check_mountpoint(mountpoint);
  if (!usable.ok()) return print_line(cannot_mount_at_line(input, mountpoint, usable.error().message), 1);
  if (planned->object_files == 0) std::fputs(no_object_file_line(input, mountpoint).c_str(), stderr);
  auto tree = std::make_unique<ServedTree>(nullptr, std::move(planned->root), planned->modified, std::move(limits));
  if (foreground) return serve_attached(input, mountpoint, std::move(tree));
  return serve_detached(input, mountpoint, std::move(tree));
}

}  // namespace

int live_mount(const std::string& input, const std::string& mountpoint, bool foreground,
               const PlanOptions& options) {
  CacheLimits limits;
  limits.scratch_directory = scratch_directory();
  if (is_directory_input(input)) return mount_directory(input, mountpoint, foreground, options, std::move(limits));
  Result<PrivateInput> source = copy_input(input, limits.scratch_directory);
  if (!source.ok()) return print_line(cannot_mount_line(input, source.error().message), 1);
  Result<FileKind> kind = mountable_kind(source->file->bytes());
  if (!kind.ok()) return print_line(cannot_mount_line(input, kind.error().message), 1);
  Result<> usable = check_mountpoint(mountpoint);
  if (!usable.ok()) return print_line(cannot_mount_at_line(input, mountpoint, usable.error().message), 1);
  auto tree = plan(input, std::move(source).value(), *kind, options, std::move(limits));
  if (foreground) return serve_attached(input, mountpoint, std::move(tree));
  return serve_detached(input, mountpoint, std::move(tree));
}

}  // namespace tessel
