// A planned tree served read-only through FUSE: the same names and bytes the writer
// puts on disk, each file rendered when it is first looked at.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "live/live_tree.hpp"
#include "live/render_cache.hpp"
#include "mount/mount.hpp"

struct fuse_session;

namespace tessel {

// What a live file system serves: the tree, and the input it renders files from.
class ServedTree {
 public:
  // `modified` becomes the time stamps of every entry.
  ServedTree(MountedTree tree, timespec modified, CacheLimits limits);
  ServedTree(const ServedTree&) = delete;
  ServedTree& operator=(const ServedTree&) = delete;

  const LiveTree& layout() const { return layout_; }
  RenderCache& cache() { return cache_; }
  timespec modified() const { return modified_; }

 private:
  MountedTree tree_;
  LiveTree layout_;
  RenderCache cache_;
  timespec modified_;
};

// Served with libfuse's low-level interface: the kernel names entries by number, which
// are the tree's own entry numbers, so no request builds or parses a path.
class LiveFileSystem {
 public:
  // Mounts `tree` read-only at `mountpoint`, naming it `source` in the mount table; or
  // the reason the mount was refused, the last message libfuse or fusermount3 gave.
  static std::variant<std::unique_ptr<LiveFileSystem>, std::string> mount(const std::string& mountpoint,
                                                                           std::unique_ptr<ServedTree> tree,
                                                                           const std::string& source);
  LiveFileSystem(const LiveFileSystem&) = delete;
  LiveFileSystem& operator=(const LiveFileSystem&) = delete;
  // Unmounts unless that already happened.
  ~LiveFileSystem();

  // Makes SIGINT, SIGTERM and SIGHUP end `serve`; or the reason they cannot.
  std::optional<std::string> stop_on_signals();
  // Answers requests on several threads until the file system is unmounted.
  void serve();

 private:
  LiveFileSystem(std::unique_ptr<ServedTree> tree, fuse_session* session)
      : tree_(std::move(tree)), session_(session) {}

  std::unique_ptr<ServedTree> tree_;
  fuse_session* session_;
  bool mounted_ = false;
  bool handles_signals_ = false;
};

}  // namespace tessel
