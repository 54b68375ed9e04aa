// A planned tree served read-only through FUSE: the same names and bytes the writer
// puts on disk, each file rendered when it is first looked at.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "input/input_file.hpp"
#include "live/live_tree.hpp"
#include "live/render_cache.hpp"
#include "tree/tree.hpp"

struct fuse_session;

namespace tessel {

// What a live file system serves: the tree, and the input it renders files from.
class ServedTree {
 public:
  // `root` is produced from `input` (absent when its files read no input, or when its
  // directories planned on demand hold what they read); `modified` becomes the time
  // stamps of every entry. `planned` bounds what directories planned on demand keep.
  ServedTree(std::unique_ptr<InputFile> input, Node root, timespec modified, CacheLimits limits,
             TreeLimits planned = {});
  ServedTree(const ServedTree&) = delete;
  ServedTree& operator=(const ServedTree&) = delete;

  const LiveTree& layout() const { return layout_; }
  RenderCache& cache() { return cache_; }
  timespec modified() const { return modified_; }

 private:
  std::unique_ptr<InputFile> input_;
  Node root_;
  LiveTree layout_;
  RenderCache cache_;
  timespec modified_;
};

// Served with libfuse's low-level interface: the kernel names entries by number, which
// are the tree's own entry numbers, so no request builds or parses a path.
class LiveFileSystem {
 public:
  // Mounts `tree` read-only at `mountpoint`, naming it `source` in the mount table; or
  // why the mount was refused, the last message libfuse or fusermount3 gave.
  static Result<std::unique_ptr<LiveFileSystem>> mount(const std::string& mountpoint,
                                                       std::unique_ptr<ServedTree> tree, const std::string& source);
  LiveFileSystem(const LiveFileSystem&) = delete;
  LiveFileSystem& operator=(const LiveFileSystem&) = delete;
  // Unmounts unless that already happened.
  ~LiveFileSystem();

  // Makes SIGINT, SIGTERM and SIGHUP end `serve`.
  Result<> stop_on_signals();
  // Answers requests on several threads until the file system is unmounted or a stop
  // signal arrives; or the error that ended the loop.
  Result<> serve();

 private:
  LiveFileSystem(std::unique_ptr<ServedTree> tree, fuse_session* session)
      : tree_(std::move(tree)), session_(session) {}

  std::unique_ptr<ServedTree> tree_;
  fuse_session* session_;
  bool mounted_ = false;
  bool handles_signals_ = false;
};

}  // namespace tessel
