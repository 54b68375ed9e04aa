// Rendered file contents for the live mount: produced on first use, kept within
// fixed budgets, produced again when asked for after they were dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/file_io.hpp"
#include "tree/tree.hpp"

namespace tessel {

// The whole contents of one file: in memory, or in an unlinked scratch file when large.
class Rendering {
 public:
  explicit Rendering(std::string text) : text_(std::move(text)), size_(text_.size()) {}
  Rendering(UniqueFd spill, uint64_t size) : spill_(std::move(spill)), size_(size) {}

  uint64_t size() const { return size_; }
  bool spilled() const { return spill_.valid(); }
  // The contents of a rendering held in memory.
  std::string_view text() const { return text_; }
  // The scratch file of a spilled rendering, read with pread.
  int spill_fd() const { return spill_.get(); }

 private:
  std::string text_;
  UniqueFd spill_;
  uint64_t size_;
};

struct CacheLimits {
  // Larger contents go to a scratch file while they are produced.
  uint64_t memory_file_limit = uint64_t{4} << 20;
  // In-memory renderings kept for reuse, in bytes.
  uint64_t memory_budget = uint64_t{64} << 20;
  // Scratch-file renderings kept for reuse, in bytes of disk.
  uint64_t disk_budget = uint64_t{1} << 30;
  std::string scratch_directory;
};

using RenderResult = Result<std::shared_ptr<const Rendering>>;

// Renders files on demand and keeps the most recently used renderings within the
// limits. A file is rendered by one thread at a time: others that ask meanwhile wait
// for that result. Errors are not kept, so a later request tries again. Safe to use
// from many threads.
class RenderCache {
 public:
  // `release` is told which input bytes a rendering no longer needs resident.
  RenderCache(CacheLimits limits, std::function<void(Bytes)> release);

  // The contents of `file`, which `key` identifies.
  RenderResult fetch(uint64_t key, const FileEntry& file);
  // The size of the contents of `file`; renders it only the first time.
  Result<uint64_t> size(uint64_t key, const FileEntry& file);
  // Forgets the sizes of the `count` files from key `first` on, which are gone for now.
  void forget_sizes(uint64_t first, uint64_t count);

 private:
  // Renderings of one kind, least recently used first out once over the budget.
  class Shelf {
   public:
    explicit Shelf(uint64_t budget) : budget_(budget) {}
    std::shared_ptr<const Rendering> find(uint64_t key);
    void keep(uint64_t key, std::shared_ptr<const Rendering> rendering);

   private:
    using Entry = std::pair<uint64_t, std::shared_ptr<const Rendering>>;
    void drop(std::list<Entry>::iterator entry);

    uint64_t budget_;
    uint64_t used_ = 0;
    std::list<Entry> recent_first_;
    std::unordered_map<uint64_t, std::list<Entry>::iterator> by_key_;
  };

  RenderResult render(const FileEntry& file) const;
  RenderResult render_once(uint64_t key, const FileEntry& file, std::unique_lock<std::mutex>& lock);
  Shelf& shelf_for(const Rendering& rendering);

  CacheLimits limits_;
  std::function<void(Bytes)> release_;
  std::mutex mutex_;
  Shelf memory_;
  Shelf disk_;
  std::unordered_map<uint64_t, std::shared_future<RenderResult>> in_progress_;
  std::map<uint64_t, uint64_t> sizes_;
};

}  // namespace tessel
