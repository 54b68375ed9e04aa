// A planned tree laid out for a file system: numbered entries with their on-disk
// names, so that requests find an entry by number or by name in its directory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
  // The root, and every entry with children; any other entry is a file.
  bool directory;
  // Entry numbers in tree order, each name once.
  std::vector<uint64_t> children;
  std::map<std::string, uint64_t, std::less<>> by_name;
  uint64_t subdirectories = 0;
};

class LiveTree {
 public:
  // The root's number, as file systems number their root.
  static constexpr uint64_t ROOT = 1;

  // Lays out `root`, which stays owned by the caller and must outlive the tree.
  explicit LiveTree(const Node& root);

  // The entry numbered `number`, or null.
  const LiveEntry* entry(uint64_t number) const;
  // The number of the entry called `name` in directory `parent`.
  std::optional<uint64_t> lookup(uint64_t parent, std::string_view name) const;

 private:
  uint64_t add(const Node& node, std::string name, uint64_t parent);
  void add_child(uint64_t directory_number, const std::string& name, uint64_t child);

  std::vector<LiveEntry> entries_;
};

}  // namespace tessel
