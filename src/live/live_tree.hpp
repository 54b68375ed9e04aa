// A planned tree laid out for a file system: numbered entries with their on-disk
// names, so that requests find an entry by number or by name in its directory.
// Directories planned on demand are laid out when first listed or looked into, by
// whichever request comes first; the rest of the tree is served meanwhile.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tree/tree.hpp"

namespace tessel {

struct LiveEntry {
  const Node* node;
  // The name the writer gives the entry on disk.
  std::string name;
  uint64_t parent;
  // Entry numbers in tree order, each name once; for a directory planned on demand,
  // filled when it is laid out.
  std::vector<uint64_t> children;
  std::map<std::string, uint64_t, std::less<>> by_name;
  uint64_t subdirectories = 0;
  // How to plan the children of a directory planned on demand, until they are laid out.
  const LazyChildren* pending = nullptr;
};

class LiveTree {
 public:
  // The root's number, as file systems number their root.
  static constexpr uint64_t ROOT = 1;

  // Lays out `root`, which stays owned by the caller and must outlive the tree.
  explicit LiveTree(const Node& root);

  // The entry numbered `number`, or null. Its children may not be laid out yet.
  const LiveEntry* entry(uint64_t number) const;
  // The directory numbered `number` with its children laid out, planning them first
  // when that has not happened; null when there is no such entry.
  const LiveEntry* listed(uint64_t number) const;
  // The number of the entry called `name` in directory `parent`.
  std::optional<uint64_t> lookup(uint64_t parent, std::string_view name) const;

 private:
  uint64_t add(const Node& node, std::string name, uint64_t parent) const;
  void add_children(uint64_t number, const std::vector<Node>& children) const;
  void add_child(uint64_t directory_number, const std::string& name, uint64_t child) const;

  mutable std::shared_mutex mutex_;
  // Serialises planning, which runs without holding `mutex_`.
  // Laying out a directory planned on demand changes only what no request has seen yet,
  // so the tree stays the same to every reader.
  mutable std::mutex planning_;
  mutable std::deque<LiveEntry> entries_;
  // The children of directories planned on demand, kept as long as the tree.
  mutable std::deque<PlannedChildren> planned_;
};

}  // namespace tessel
