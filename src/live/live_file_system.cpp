#define FUSE_USE_VERSION 312

#include "live/live_file_system.hpp"

#include <fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/overloaded.hpp"

namespace tessel {
namespace {

// Nothing changes while mounted, so the kernel may keep names and attributes for long.
constexpr double KERNEL_CACHE_SECONDS = 24 * 60 * 60;

using Pin = std::shared_ptr<const Rendering>;

ServedTree& served(fuse_req_t req) { return *static_cast<ServedTree*>(fuse_req_userdata(req)); }

// Runs the handler of one request. An exception (memory exhausted) fails that request
// with EIO and leaves the file system running.
template <typename Handler>
void answer(fuse_req_t req, Handler&& handler) {
  try {
    handler();
  } catch (...) {
    fuse_reply_err(req, EIO);
  }
}

// The file type bits of the mode of `node`.
mode_t file_type(const Node& node) {
  return std::visit(Overloaded{[](const FileEntry&) -> mode_t { return S_IFREG; },
                               [](const Directory&) -> mode_t { return S_IFDIR; },
                               [](const LazyDirectory&) -> mode_t { return S_IFDIR; },
                               [](const Link&) -> mode_t { return S_IFLNK; }},
                    node.kind);
}

// The attributes of `entry`. Files report the true size of their contents, so the first
// look at a file renders it.
Result<struct stat> attributes(ServedTree& tree, const LiveEntry& entry) {
  struct stat attr{};
  attr.st_ino = entry.number;
  attr.st_uid = ::getuid();
  attr.st_gid = ::getgid();
  attr.st_atim = attr.st_mtim = attr.st_ctim = tree.modified();
  attr.st_nlink = 1;
  return std::visit(Overloaded{[&](const FileEntry& file) -> Result<struct stat> {
                                 Result<uint64_t> size = tree.cache().size(entry.number, file);
                                 if (!size.ok()) return size.error();
                                 attr.st_mode = S_IFREG | 0444;
                                 attr.st_size = static_cast<off_t>(*size);
                                 attr.st_blocks = static_cast<blkcnt_t>((*size + 511) / 512);
                                 return attr;
                               },
                               [&](const Directory&) -> Result<struct stat> {
                                 attr.st_mode = S_IFDIR | 0555;
                                 attr.st_nlink = 2 + entry.listing.subdirectories;
                                 return attr;
                               },
                               // A directory planned on demand does not know its subdirectories
                               // before it is listed; 1 is what file systems report for a count
                               // they do not keep.
                               [&](const LazyDirectory&) -> Result<struct stat> {
                                 attr.st_mode = S_IFDIR | 0555;
                                 return attr;
                               },
                               [&](const Link& link) -> Result<struct stat> {
                                 attr.st_mode = S_IFLNK | 0777;
                                 attr.st_size = static_cast<off_t>(link.target.size());
                                 return attr;
                               }},
                    entry.node->kind);
}

// Why there is no entry `number`: ESTALE for a number of an entry that is gone, planned
// again from a changed input, so that the kernel looks its path up afresh.
int missing(const LiveTree& layout, uint64_t number) { return layout.retired(number) ? ESTALE : ENOENT; }

// Every entry the kernel is told of counts until the kernel forgets it; the count is
// taken before the reply, which a forget may follow at once.
void lookup_entry(fuse_req_t req, fuse_ino_t parent, const char* name) {
  answer(req, [&] {
    ServedTree& tree = served(req);
    EntryRef entry = tree.layout().lookup(parent, name);
    if (!entry) return (void)fuse_reply_err(req, missing(tree.layout(), parent));
    Result<struct stat> attr = attributes(tree, *entry);
    if (!attr.ok()) return (void)fuse_reply_err(req, EIO);
    fuse_entry_param found{};
    found.ino = entry->number;
    found.attr = *attr;
    found.attr_timeout = KERNEL_CACHE_SECONDS;
    found.entry_timeout = KERNEL_CACHE_SECONDS;
    tree.layout().remember(entry->number);
    if (fuse_reply_entry(req, &found) != 0) tree.layout().forget(entry->number, 1);
  });
}

// What the kernel forgets may be let go of. A forget has no reply, not even for a failure.
void forget_entries(fuse_req_t req, const fuse_forget_data* first, const fuse_forget_data* end) {
  try {
    for (const fuse_forget_data* entry = first; entry != end; ++entry) {
      served(req).layout().forget(entry->ino, entry->nlookup);
    }
  } catch (...) {
  }
  fuse_reply_none(req);
}

void forget_entry(fuse_req_t req, fuse_ino_t number, uint64_t count) {
  const fuse_forget_data forgotten{number, count};
  forget_entries(req, &forgotten, &forgotten + 1);
}

void forget_many(fuse_req_t req, size_t count, fuse_forget_data* forgotten) {
  forget_entries(req, forgotten, forgotten + count);
}

void get_attributes(fuse_req_t req, fuse_ino_t number, fuse_file_info*) {
  answer(req, [&] {
    ServedTree& tree = served(req);
    EntryRef entry = tree.layout().entry(number);
    if (!entry) return (void)fuse_reply_err(req, missing(tree.layout(), number));
    Result<struct stat> attr = attributes(tree, *entry);
    if (!attr.ok()) return (void)fuse_reply_err(req, EIO);
    fuse_reply_attr(req, &*attr, KERNEL_CACHE_SECONDS);
  });
}

// Opening a directory is where a path that the kernel holds from before its entries were
// numbered anew finds out, in time to be looked up afresh.
void open_directory(fuse_req_t req, fuse_ino_t number, fuse_file_info* directory) {
  answer(req, [&] {
    const LiveTree& layout = served(req).layout();
    EntryRef entry = layout.entry(number);
    if (!entry) return (void)fuse_reply_err(req, missing(layout, number));
    if (!is_directory(*entry->node)) return (void)fuse_reply_err(req, ENOTDIR);
    fuse_reply_open(req, directory);
  });
}

// Lists ".", ".." and the children from position `offset` on, as many as fit in `size` bytes.
void read_directory(fuse_req_t req, fuse_ino_t number, size_t size, off_t offset, fuse_file_info*) {
  answer(req, [&] {
    const LiveTree& layout = served(req).layout();
    EntryRef directory = layout.entry(number);
    if (!directory) return (void)fuse_reply_err(req, missing(layout, number));
    if (!is_directory(*directory->node)) return (void)fuse_reply_err(req, ENOTDIR);
    ListingRef listing = layout.listed(number);
    if (!listing) return (void)fuse_reply_err(req, missing(layout, number));
    std::string buffer(size, '\0');
    size_t used = 0;
    const size_t count = 2 + listing->children.size();
    for (size_t position = static_cast<size_t>(offset); position < count; ++position) {
      struct stat attr{};
      const LiveEntry* child = position < 2 ? nullptr : listing->children[position - 2];
      attr.st_ino = position == 0 ? number : position == 1 ? directory->parent : child->number;
      attr.st_mode = child == nullptr ? S_IFDIR : file_type(*child->node);
      const char* name = position == 0 ? "." : position == 1 ? ".." : child->name.c_str();
      size_t needed = fuse_add_direntry(req, buffer.data() + used, size - used, name, &attr,
                                        static_cast<off_t>(position + 1));
      if (needed > size - used) break;
      used += needed;
    }
    fuse_reply_buf(req, buffer.data(), used);
  });
}

void reply_contents(fuse_req_t req, const Rendering& rendering, size_t size, off_t offset) {
  const uint64_t start = std::min<uint64_t>(static_cast<uint64_t>(offset), rendering.size());
  const size_t length = static_cast<size_t>(std::min<uint64_t>(size, rendering.size() - start));
  if (!rendering.spilled()) {
    fuse_reply_buf(req, rendering.text().data() + start, length);
    return;
  }
  fuse_bufvec data{};
  data.count = 1;
  data.buf[0].size = length;
  data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK | FUSE_BUF_FD_RETRY);
  data.buf[0].fd = rendering.spill_fd();
  data.buf[0].pos = static_cast<off_t>(start);
  fuse_reply_data(req, &data, static_cast<fuse_buf_copy_flags>(0));
}

// Answers a request for the contents of `entry`: with an error when it is no file or it
// cannot be rendered, else through `reply`.
template <typename Reply>
void with_contents(fuse_req_t req, const LiveEntry& entry, Reply&& reply) {
  std::visit(Overloaded{[&](const FileEntry& file) {
                          RenderResult rendered = served(req).cache().fetch(entry.number, file);
                          if (!rendered.ok()) return (void)fuse_reply_err(req, EIO);
                          reply(rendered.value());
                        },
                        [&](const Directory&) { fuse_reply_err(req, EISDIR); },
                        [&](const LazyDirectory&) { fuse_reply_err(req, EISDIR); },
                        [&](const Link&) { fuse_reply_err(req, ELOOP); }},
             entry.node->kind);
}

// What an open file reads: its entry, kept with the tree it was planned in even when the
// tree lets go of that, and its rendering when in a scratch file.
struct OpenFile {
  EntryRef entry;
  Pin rendering;
};

// A rendering in a scratch file is one that is slow to produce again: the open file
// keeps it until closed. Renderings in memory stay within the cache's budget and are
// fetched again on every read.
void open_file(fuse_req_t req, fuse_ino_t number, fuse_file_info* file) {
  answer(req, [&] {
    if ((file->flags & O_ACCMODE) != O_RDONLY) return (void)fuse_reply_err(req, EROFS);
    EntryRef entry = served(req).layout().entry(number);
    if (!entry) return (void)fuse_reply_err(req, missing(served(req).layout(), number));
    with_contents(req, *entry, [&](const Pin& rendering) {
      auto open = std::make_unique<OpenFile>(OpenFile{entry, rendering->spilled() ? rendering : nullptr});
      file->fh = reinterpret_cast<uint64_t>(open.get());
      file->keep_cache = 1;
      // When the reply fails (the open was interrupted) no release follows.
      if (fuse_reply_open(req, file) == 0) open.release();
    });
  });
}

void read_file(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file) {
  answer(req, [&] {
    const OpenFile& open = *reinterpret_cast<const OpenFile*>(file->fh);
    if (open.rendering) return reply_contents(req, *open.rendering, size, offset);
    with_contents(req, *open.entry, [&](const Pin& rendering) { reply_contents(req, *rendering, size, offset); });
  });
}

void read_link(fuse_req_t req, fuse_ino_t number) {
  answer(req, [&] {
    EntryRef entry = served(req).layout().entry(number);
    if (!entry) return (void)fuse_reply_err(req, missing(served(req).layout(), number));
    std::visit(Overloaded{[&](const FileEntry&) { fuse_reply_err(req, EINVAL); },
                          [&](const Directory&) { fuse_reply_err(req, EINVAL); },
                          [&](const LazyDirectory&) { fuse_reply_err(req, EINVAL); },
                          [&](const Link& link) { fuse_reply_readlink(req, link.target.c_str()); }},
               entry->node->kind);
  });
}

void release_file(fuse_req_t req, fuse_ino_t, fuse_file_info* file) {
  delete reinterpret_cast<OpenFile*>(file->fh);
  fuse_reply_err(req, 0);
}

fuse_lowlevel_ops operations() {
  fuse_lowlevel_ops ops{};
  ops.lookup = lookup_entry;
  ops.forget = forget_entry;
  ops.forget_multi = forget_many;
  ops.getattr = get_attributes;
  ops.opendir = open_directory;
  ops.readdir = read_directory;
  ops.open = open_file;
  ops.read = read_file;
  ops.release = release_file;
  ops.readlink = read_link;
  return ops;
}

std::string mount_options(const std::string& source) {
  char* joined = nullptr;
  fuse_opt_add_opt(&joined, "ro,default_permissions,subtype=tessel");
  fuse_opt_add_opt_escaped(&joined, ("fsname=" + source).c_str());
  std::string options = joined;
  std::free(joined);
  return options;
}

// Runs `action` with standard error collected instead of shown, and returns the last
// line written meanwhile: libfuse and fusermount3 explain a refused mount there.
std::string last_error_line(const std::function<void()>& action) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    action();
    return "";
  }
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // Whatever does not fit in the pipe is dropped rather than blocking the writer.
  ::fcntl(write_end.get(), F_SETFL, O_NONBLOCK);
  UniqueFd shown(::dup(STDERR_FILENO));
  std::fflush(stderr);
  const bool capturing = shown.valid() && ::dup2(write_end.get(), STDERR_FILENO) >= 0;
  action();
  std::fflush(stderr);
  if (capturing) ::dup2(shown.get(), STDERR_FILENO);
  write_end = UniqueFd();
  Result<std::string> collected = read_all(read_end.get());
  if (!collected.ok()) return "";
  std::string& written = collected.value();
  while (!written.empty() && (written.back() == '\n' || written.back() == '\r')) written.pop_back();
  return written.substr(written.find_last_of('\n') + 1);
}

// A refused mount, explained by libfuse's own last message when it left one.
Error refused(const std::string& message, const char* otherwise) {
  return failure(message.empty() ? otherwise : message);
}

}  // namespace

ServedTree::ServedTree(std::unique_ptr<InputFile> input, Node root, timespec modified, CacheLimits limits,
                       TreeLimits planned)
    : input_(std::move(input)),
      root_(std::move(root)),
      layout_(root_, planned, [this](uint64_t first, uint64_t count) { cache_.forget_sizes(first, count); }),
      cache_(std::move(limits),
             [input = input_.get()](Bytes part) {
               if (input != nullptr) input->release(part);
             }),
      modified_(modified) {}

Result<std::unique_ptr<LiveFileSystem>> LiveFileSystem::mount(const std::string& mountpoint,
                                                              std::unique_ptr<ServedTree> tree,
                                                              const std::string& source) {
  // The server may change its working directory, and the unmount must find the mount.
  std::error_code unresolved;
  const std::string absolute = std::filesystem::canonical(mountpoint, unresolved).string();
  if (unresolved) return system_error(unresolved.value());
  std::string options = mount_options(source);
  const char* argv[] = {"tessel", "-o", options.c_str()};
  fuse_args args{3, const_cast<char**>(argv), 0};
  const fuse_lowlevel_ops ops = operations();
  fuse_session* session = nullptr;
  int mounted = -1;
  std::string message = last_error_line([&] {
    session = fuse_session_new(&args, &ops, sizeof ops, tree.get());
    if (session != nullptr) mounted = fuse_session_mount(session, absolute.c_str());
  });
  fuse_opt_free_args(&args);
  if (session == nullptr) return refused(message, "cannot start a FUSE session");
  std::unique_ptr<LiveFileSystem> live(new LiveFileSystem(std::move(tree), session));
  if (mounted != 0) return refused(message, "the mount was refused");
  live->mounted_ = true;
  return live;
}

LiveFileSystem::~LiveFileSystem() {
  if (handles_signals_) fuse_remove_signal_handlers(session_);
  if (mounted_) fuse_session_unmount(session_);
  fuse_session_destroy(session_);
}

Result<> LiveFileSystem::stop_on_signals() {
  if (fuse_set_signal_handlers(session_) != 0) {
    return failure("cannot install signal handlers");
  }
  handles_signals_ = true;
  return {};
}

Result<> LiveFileSystem::serve() {
  fuse_loop_config* config = fuse_loop_cfg_create();
  if (config == nullptr) return failure("Out of memory");
  const int status = fuse_session_loop_mt(session_, config);
  fuse_loop_cfg_destroy(config);
  // A positive status is the signal that ended the loop, as asked; a negative one is the
  // error that broke it.
  if (status < 0) return system_error(-status, "serving the file system failed");
  return {};
}

}  // namespace tessel
