#include "live/live_tree.hpp"

#include <malloc.h>

#include <algorithm>

#include "base/overloaded.hpp"

namespace tessel {

// Entries laid out together: those planned up front, or the children (and their
// descendants) of one directory planned on demand, numbered on from `first`.
struct LiveTree::Planting {
  // The directory planned on demand; 0 for the entries planned up front.
  uint64_t owner = 0;
  uint64_t first = 0;
  PlannedChildren planned;
  std::deque<LiveEntry> entries;
  // The owner's children.
  Listing top;
  // The planting holding the owner's node, whose input this one may read.
  PlantingRef holder;
};

// Where the entries of a directory planned on demand are numbered, and whether they are
// laid out now.
struct LiveTree::Record {
  uint64_t owner = 0;
  // The owner of the planting holding this directory's entry; 0 for the entries planned up front.
  uint64_t holder = 0;
  uint64_t first = 0;
  uint64_t count = 0;
  // The version planned, names and kinds of the entries in order: planned again from a
  // changed input, they are numbered anew rather than passed off as the entries the
  // kernel knows.
  uint64_t shape = 0;
  uint64_t input_size = 0;
  // Lookups of these entries the kernel has not yet forgotten.
  uint64_t lookups = 0;
  // Directories among these entries whose own children are laid out now.
  size_t planted_inside = 0;
  PlantingRef planted;
  std::list<uint64_t>::iterator recent;
};

namespace {

void add_child(Listing& listing, const LiveEntry& child);

// Lays out `nodes` as the children of `listing`, directory `parent`, in `entries`,
// numbered from `first` by their place.
void lay_out(const std::vector<Node>& nodes, uint64_t parent, Listing& listing, std::deque<LiveEntry>& entries,
             uint64_t first);

const LiveEntry& add_entry(const Node& node, std::string name, uint64_t parent, std::deque<LiveEntry>& entries,
                           uint64_t first) {
  LiveEntry& added = entries.emplace_back(LiveEntry{
      .number = first + entries.size(), .node = &node, .name = std::move(name), .parent = parent, .listing = {}});
  if (const auto* directory = std::get_if<Directory>(&node.kind)) {
    lay_out(directory->children, added.number, added.listing, entries, first);
  }
  return added;
}

void lay_out(const std::vector<Node>& nodes, uint64_t parent, Listing& listing, std::deque<LiveEntry>& entries,
             uint64_t first) {
  for (const Node& child : nodes) add_child(listing, add_entry(child, disk_name(child.name), parent, entries, first));
  listing.subdirectories = static_cast<uint64_t>(std::count_if(
      listing.children.begin(), listing.children.end(), [](const LiveEntry* child) { return is_directory(*child->node); }));
}

// A later sibling of the same name replaces the earlier one, as a later file written
// under the same path replaces the earlier file.
void add_child(Listing& listing, const LiveEntry& child) {
  auto [slot, fresh] = listing.by_name.try_emplace(child.name, &child);
  if (fresh) {
    listing.children.push_back(&child);
    return;
  }
  std::replace(listing.children.begin(), listing.children.end(), slot->second, &child);
  slot->second = &child;
}

uint64_t shape_of(const std::deque<LiveEntry>& entries, uint64_t version) {
  uint64_t shape = entries.size();
  auto mix = [&shape](uint64_t value) { shape = (shape ^ value) * 0x100000001b3; };
  mix(version);
  for (const LiveEntry& entry : entries) {
    mix(std::hash<std::string>{}(entry.name));
    mix(entry.node->kind.index());
    mix(entry.listing.children.size());
  }
  return shape;
}

}  // namespace

LiveTree::LiveTree(const Node& root, TreeLimits limits, Dropped dropped)
    : limits_(limits), dropped_(std::move(dropped)) {
  auto fixed = std::make_shared<Planting>();
  fixed->first = ROOT;
  add_entry(root, "", ROOT, fixed->entries, ROOT);
  next_number_ = ROOT + fixed->entries.size();
  fixed_ = std::move(fixed);
}

LiveTree::~LiveTree() = default;

EntryRef LiveTree::entry(uint64_t number) const {
  PlantingRef planting = holding(number);
  if (!planting) return nullptr;
  return EntryRef(planting, &planting->entries[number - planting->first]);
}

ListingRef LiveTree::listed(uint64_t number) const {
  EntryRef found = entry(number);
  if (!found) return nullptr;
  return std::visit(Overloaded{[](const FileEntry&) -> ListingRef { return nullptr; },
                               [&](const Directory&) { return ListingRef(found, &found->listing); },
                               [&](const LazyDirectory&) -> ListingRef {
                                 PlantingRef planting = planting_of(number);
                                 if (!planting) return nullptr;
                                 return ListingRef(planting, &planting->top);
                               },
                               [](const Link&) -> ListingRef { return nullptr; }},
                    found->node->kind);
}

EntryRef LiveTree::lookup(uint64_t parent, std::string_view name) const {
  ListingRef directory = listed(parent);
  if (!directory) return nullptr;
  auto found = directory->by_name.find(name);
  if (found == directory->by_name.end()) return nullptr;
  return EntryRef(directory, found->second);
}

void LiveTree::remember(uint64_t number) const {
  std::lock_guard lock(mutex_);
  if (Record* record = record_holding(number)) ++record->lookups;
}

void LiveTree::forget(uint64_t number, uint64_t count) const {
  std::vector<PlantingRef> dropped;
  {
    std::lock_guard lock(mutex_);
    Record* record = record_holding(number);
    if (record == nullptr) return;
    record->lookups -= std::min(count, record->lookups);
    if (record->lookups == 0) drop_forgotten(record->owner, dropped);
  }
  let_go(dropped);
}

bool LiveTree::retired(uint64_t number) const {
  if (entry(number)) return false;
  std::lock_guard lock(mutex_);
  return number >= ROOT && number < next_number_;
}

size_t LiveTree::planted() const {
  std::lock_guard lock(mutex_);
  return recent_first_.size();
}

// The planting whose entries include `number`, planned again when it was let go.
LiveTree::PlantingRef LiveTree::holding(uint64_t number) const {
  if (number >= ROOT && number - ROOT < fixed_->entries.size()) return fixed_;
  uint64_t owner = 0;
  {
    std::lock_guard lock(mutex_);
    const Record* record = record_holding(number);
    if (record == nullptr) return nullptr;
    owner = record->owner;
    if (record->planted) {
      touch(owner);
      return record->planted;
    }
  }
  PlantingRef planting = plant(owner);
  // Planned again from a changed input, the entries were numbered anew.
  if (!planting || number < planting->first || number - planting->first >= planting->entries.size()) return nullptr;
  return planting;
}

// The children of directory `owner`, planned on demand, laid out.
LiveTree::PlantingRef LiveTree::planting_of(uint64_t owner) const {
  {
    std::lock_guard lock(mutex_);
    auto found = records_.find(owner);
    if (found != records_.end() && found->second.planted) {
      touch(owner);
      return found->second.planted;
    }
  }
  return plant(owner);
}

LiveTree::PlantingRef LiveTree::plant(uint64_t owner) const {
  PlantingRef holder = holding(owner);
  if (!holder) return nullptr;
  const auto* lazy = std::get_if<LazyDirectory>(&holder->entries[owner - holder->first].node->kind);
  if (lazy == nullptr) return nullptr;
  std::lock_guard planning(planning_);
  uint64_t first = 0;
  {
    std::lock_guard lock(mutex_);
    auto found = records_.find(owner);
    if (found != records_.end() && found->second.planted) {
      touch(owner);
      return found->second.planted;
    }
    first = found != records_.end() ? found->second.first : next_number_;
  }
  auto planting = std::make_shared<Planting>();
  planting->owner = owner;
  planting->first = first;
  planting->holder = holder;
  planting->planned = lazy->children->plan();
  lay_out(planting->planned.children, owner, planting->top, planting->entries, first);
  std::vector<PlantingRef> dropped;
  PlantingRef kept;
  {
    std::lock_guard lock(mutex_);
    kept = keep(owner, std::move(planting), *holder, lazy->children->input_size, dropped);
  }
  let_go(dropped);
  return kept;
}

// Records `planting` as the laid-out children of `owner` and lets go of the least
// recently used plantings beyond the budget. Called with `mutex_` and `planning_` held.
LiveTree::PlantingRef LiveTree::keep(uint64_t owner, std::shared_ptr<Planting> planting, const Planting& holder,
                                     uint64_t input_size, std::vector<PlantingRef>& dropped) const {
  const uint64_t count = planting->entries.size();
  const uint64_t shape = shape_of(planting->entries, planting->planned.version);
  auto [slot, fresh] = records_.try_emplace(owner);
  Record& record = slot->second;
  if (!fresh && (record.count != count || record.shape != shape)) {
    if (record.count > 0) owner_by_first_.erase(record.first);
    const uint64_t shift = next_number_ - planting->first;
    for (LiveEntry& entry : planting->entries) {
      entry.number += shift;
      if (entry.parent != owner) entry.parent += shift;
    }
    planting->first = next_number_;
    fresh = true;
  }
  if (fresh) {
    record.owner = owner;
    record.holder = holder.owner;
    record.first = planting->first;
    record.count = count;
    record.shape = shape;
    record.lookups = 0;
    next_number_ += count;
    if (count > 0) owner_by_first_[record.first] = owner;
  }
  record.input_size = input_size;
  record.planted = std::move(planting);
  recent_first_.push_front(owner);
  record.recent = recent_first_.begin();
  planted_bytes_ += input_size;
  if (record.holder != 0) ++records_.at(record.holder).planted_inside;
  touch(record.holder);
  trim(owner, dropped);
  return record.planted;
}

// The record of the planting whose entries include `number`, when there is one.
LiveTree::Record* LiveTree::record_holding(uint64_t number) const {
  auto after = owner_by_first_.upper_bound(number);
  if (after == owner_by_first_.begin()) return nullptr;
  Record& record = records_.at(std::prev(after)->second);
  if (number - record.first >= record.count) return nullptr;
  return &record;
}

// Marks the planting of `owner` and those holding it as the most recently used, the
// outermost first of all: a planting is let go before those it reads from.
void LiveTree::touch(uint64_t owner) const {
  for (uint64_t at = owner; at != 0;) {
    Record& record = records_.at(at);
    if (record.planted) recent_first_.splice(recent_first_.begin(), recent_first_, record.recent);
    at = record.holder;
  }
}

// Lets go of the least recently used plantings, except `spared` and those holding others,
// until the rest is within the budget.
void LiveTree::trim(uint64_t spared, std::vector<PlantingRef>& dropped) const {
  auto over_budget = [this] { return recent_first_.size() > limits_.trees || planted_bytes_ > limits_.input_bytes; };
  auto at = recent_first_.end();
  while (over_budget() && at != recent_first_.begin()) {
    --at;
    const Record& record = records_.at(*at);
    if (record.owner == spared || record.planted_inside > 0) continue;
    auto next = std::next(at);
    drop(record.owner, dropped);
    at = next;
  }
}

void LiveTree::drop(uint64_t owner, std::vector<PlantingRef>& dropped) const {
  Record& record = records_.at(owner);
  dropped.push_back(std::move(record.planted));
  record.planted = nullptr;
  recent_first_.erase(record.recent);
  planted_bytes_ -= record.input_size;
  if (record.holder != 0) --records_.at(record.holder).planted_inside;
}

// Lets go of the planting of `owner` once the kernel knows none of its entries and none
// of them has its children laid out, and then likewise of the planting holding it.
void LiveTree::drop_forgotten(uint64_t owner, std::vector<PlantingRef>& dropped) const {
  for (uint64_t at = owner; at != 0;) {
    const Record& record = records_.at(at);
    if (!record.planted || record.lookups > 0 || record.planted_inside > 0) return;
    const uint64_t holder = record.holder;
    drop(at, dropped);
    at = holder;
  }
}

// Tells of the plantings let go of and frees them, unless something still holds them.
// The allocator keeps freed memory for reuse, which a tree planned again may not fit; it
// is handed back, or a server browsed for long would stay as large as it ever was.
void LiveTree::let_go(std::vector<PlantingRef>& dropped) const {
  if (dropped.empty()) return;
  for (const PlantingRef& planting : dropped) {
    if (dropped_ && !planting->entries.empty()) dropped_(planting->first, planting->entries.size());
  }
  dropped.clear();
  ::malloc_trim(0);
}

}  // namespace tessel
