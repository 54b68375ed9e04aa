// A planned tree laid out for a file system: numbered entries with their on-disk
// names, so that requests find an entry by number or by name in its directory.
// Directories planned on demand are laid out when first listed or looked into, by
// whichever request comes first; the rest of the tree is served meanwhile. What they
// planned is let go again once the kernel has forgotten every entry of it, or to stay
// within a budget, and planned again when asked for: their entries keep their numbers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tree/tree.hpp"

namespace tessel {

struct LiveEntry;

// The children of a directory, in tree order, each name once.
struct Listing {
  std::vector<const LiveEntry*> children;
  std::map<std::string, const LiveEntry*, std::less<>> by_name;
  uint64_t subdirectories = 0;
};

struct LiveEntry {
  uint64_t number;
  const Node* node;
  // The name the writer gives the entry on disk.
  std::string name;
  uint64_t parent;
  // The children of a directory planned up front; those of a directory planned on
  // demand are laid out apart, with what was planned for them.
  Listing listing;
};

// An entry, or the children of a directory, together with everything planned with them:
// what is held stays valid after the tree lets go of it.
using EntryRef = std::shared_ptr<const LiveEntry>;
using ListingRef = std::shared_ptr<const Listing>;

// How much the tree keeps planned on demand at once. The most recently used plans go
// beyond either limit when a single one does.
struct TreeLimits {
  // Directories planned on demand whose children stay laid out.
  size_t trees = 32;
  // Their input bytes (`LazyChildren::input_size`): what their private copies take on disk.
  uint64_t input_bytes = uint64_t{512} << 20;
};

class LiveTree {
 public:
  // The root's number, as file systems number their root.
  static constexpr uint64_t ROOT = 1;
  // Told the numbers of entries it let go of, `count` from `first` on.
  using Dropped = std::function<void(uint64_t first, uint64_t count)>;

  // Lays out `root`, which stays owned by the caller and must outlive the tree.
  explicit LiveTree(const Node& root, TreeLimits limits = {}, Dropped dropped = {});
  ~LiveTree();
  LiveTree(const LiveTree&) = delete;
  LiveTree& operator=(const LiveTree&) = delete;

  // The entry numbered `number`, or null; planned again when it was let go.
  EntryRef entry(uint64_t number) const;
  // The children of directory `number`, planning them first when that has not happened
  // or they were let go; null when there is no such directory.
  ListingRef listed(uint64_t number) const;
  // The entry called `name` in directory `parent`, or null.
  EntryRef lookup(uint64_t parent, std::string_view name) const;

  // The kernel came to know entry `number` once more (a lookup answered), or forgot it
  // `count` times. Entries planned on demand are let go when all are forgotten.
  void remember(uint64_t number) const;
  void forget(uint64_t number, uint64_t count) const;

  // Whether `number` named an entry that is gone: planned again from a changed input, its
  // directory's entries were numbered anew.
  bool retired(uint64_t number) const;

  // Directories planned on demand whose children are laid out now.
  size_t planted() const;

 private:
  struct Planting;
  struct Record;
  using PlantingRef = std::shared_ptr<const Planting>;

  PlantingRef holding(uint64_t number) const;
  PlantingRef planting_of(uint64_t owner) const;
  PlantingRef plant(uint64_t owner) const;
  PlantingRef keep(uint64_t owner, std::shared_ptr<Planting> planting, const Planting& holder, uint64_t input_size,
                   std::vector<PlantingRef>& dropped) const;
  Record* record_holding(uint64_t number) const;
  void touch(uint64_t owner) const;
  void trim(uint64_t spared, std::vector<PlantingRef>& dropped) const;
  void drop(uint64_t owner, std::vector<PlantingRef>& dropped) const;
  void drop_forgotten(uint64_t owner, std::vector<PlantingRef>& dropped) const;
  void let_go(std::vector<PlantingRef>& dropped) const;

  TreeLimits limits_;
  Dropped dropped_;
  // The entries planned up front, the root first; kept as long as the tree.
  std::shared_ptr<const Planting> fixed_;
  // Guards everything below; planning runs without holding it.
  mutable std::mutex mutex_;
  // Serialises planning, so that a directory is planned by one request at a time.
  mutable std::mutex planning_;
  // Every directory planned on demand that was ever laid out, by its number: where its
  // entries are numbered, kept after they are let go so that they keep their numbers.
  mutable std::unordered_map<uint64_t, Record> records_;
  // The directory whose entries are numbered from each first number.
  mutable std::map<uint64_t, uint64_t> owner_by_first_;
  // Directories whose children are laid out now, most recently used first.
  mutable std::list<uint64_t> recent_first_;
  mutable uint64_t planted_bytes_ = 0;
  mutable uint64_t next_number_ = 0;
};

}  // namespace tessel
