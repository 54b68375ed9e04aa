/*
 * Flattens a node tree into a list where an entry's number is its index plus ROOT, so requests
 * find it without walking paths. Construction numbers depth first and stops at directories planned
 * on demand, which listed() fills in later and lookup() reaches through it. Entries are only
 * appended, and deque appends move no element, so returned pointers outlive the lock.
 */
#include "live/live_tree.hpp"

#include <algorithm>

#include "base/overloaded.hpp"

namespace tessel {

// The root is its own parent, so ".." there stays at the root.
LiveTree::LiveTree(const Node& root) { add(root, "", ROOT); }

const LiveEntry* LiveTree::entry(uint64_t number) const {
  std::shared_lock lock(mutex_);
  if (number < ROOT || number - ROOT >= entries_.size()) return nullptr;
  return &entries_[number - ROOT];
}

const LiveEntry* LiveTree::listed(uint64_t number) const {
  const LiveEntry* found = entry(number);
  if (found == nullptr) return nullptr;
  {
    std::shared_lock lock(mutex_);
    if (!found->pending) return found;
  }
  std::lock_guard planning(planning_);
  {
    std::shared_lock lock(mutex_);
    // Another request may have laid out this directory while this one waited for planning_;
    // planning again would add its children twice.
    if (!found->pending) return found;
  }
  PlannedChildren planned = found->pending->plan();
  std::unique_lock lock(mutex_);
  // Stored before numbering, because the new entries point at these nodes.
  planned_.push_back(std::move(planned));
  add_children(number, planned_.back().children);
  // Cleared under the exclusive lock once the children are complete: a reader that sees null may
  // use children and by_name unlocked, as they no longer change.
  entries_[number - ROOT].pending = nullptr;
  return found;
}

std::optional<uint64_t> LiveTree::lookup(uint64_t parent, std::string_view name) const {
  const LiveEntry* directory = listed(parent);
  if (directory == nullptr) return std::nullopt;
  auto found = directory->by_name.find(name);
  if (found == directory->by_name.end()) return std::nullopt;
  return found->second;
}

uint64_t LiveTree::add(const Node& node, std::string name, uint64_t parent) const {
  const uint64_t number = ROOT + entries_.size();
  entries_.push_back(
      LiveEntry{.node = &node, .name = std::move(name), .parent = parent, .children = {}, .by_name = {}});
  std::visit(Overloaded{[](const FileEntry&) {},
                        [&](const Directory& directory) { add_children(number, directory.children); },
                        [&](const LazyDirectory& lazy) { entries_[number - ROOT].pending = lazy.children.get(); },
                        [](const Link&) {}},
             node.kind);
  return number;
}

void LiveTree::add_children(uint64_t number, const std::vector<Node>& children) const {
  for (const Node& child : children) {
    std::string child_name = disk_name(child.name);
    add_child(number, child_name, add(child, child_name, number));
  }
  LiveEntry& directory = entries_[number - ROOT];
  // Counted after the loop, so replaced siblings are left out.
  directory.subdirectories = static_cast<uint64_t>(std::count_if(
      directory.children.begin(), directory.children.end(),
      [this](uint64_t child) { return is_directory(*entries_[child - ROOT].node); }));
}

// A later sibling of the same name replaces the earlier one, as a later file written
// under the same path replaces the earlier file.
void LiveTree::add_child(uint64_t directory_number, const std::string& name, uint64_t child) const {
  LiveEntry& directory = entries_[directory_number - ROOT];
  auto [slot, fresh] = directory.by_name.try_emplace(name, child);
  if (fresh) {
    directory.children.push_back(child);
    return;
  }
  // The newcomer takes the old position: with children {2, 3}, a second entry named like 2 and
  // numbered 4 gives {4, 3}. Entry 2 stays in entries_, keeping later numbers valid.
  std::replace(directory.children.begin(), directory.children.end(), slot->second, child);
  slot->second = child;
}

}  // namespace tessel
