#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "live/live_tree.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

// Directories planned on demand that count their plans and show whether what their
// latest plan holds is still alive.
class Plans {
 public:
  // A directory planned on demand called `name`, whose children are the file "f" and,
  // given `inner`, the directory planned on demand `inner` holding the file "g". Its
  // input counts 10 bytes.
  Node directory(const std::string& name, const std::string& inner = "") {
    return lazy_dir(name, LazyChildren{[this, name, inner] {
                                         std::vector<Node> children;
                                         children.push_back(file_node("f", "file of " + name));
                                         if (!inner.empty()) children.push_back(inner_directory(name + "/" + inner));
                                         return planned(name, std::move(children));
                                       },
                                       10});
  }
  int plans(const std::string& name) const { return counts_.count(name) ? counts_.at(name) : 0; }
  // The directories whose latest plan is still held, in name order.
  std::string alive() const {
    std::string names;
    for (const auto& [name, held] : held_) {
      if (!held.expired()) names += (names.empty() ? "" : " ") + name;
    }
    return names;
  }

 private:
  // The children of `path` (the last part of which names the node) as planned, holding a
  // token that shows whether they are alive.
  PlannedChildren planned(const std::string& path, std::vector<Node> children) {
    std::lock_guard lock(mutex_);
    ++counts_[path];
    auto holds = std::make_shared<int>(0);
    held_[path] = holds;
    return PlannedChildren{std::move(children), holds};
  }
  Node inner_directory(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    return lazy_dir(name, LazyChildren{[this, path] {
                                         std::vector<Node> children;
                                         children.push_back(file_node("g", "file of " + path));
                                         return planned(path, std::move(children));
                                       },
                                       10});
  }

  std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::weak_ptr<int>> held_;
};

// The entry at `path` (names separated by "/"), looked up from the root; null when a part is missing.
EntryRef look_up(const LiveTree& tree, const std::string& path) {
  EntryRef at = tree.entry(LiveTree::ROOT);
  std::istringstream parts(path);
  for (std::string part; at && std::getline(parts, part, '/');) at = tree.lookup(at->number, part);
  return at;
}

// Runs steps on a tree of the directories "a" (holding "a/x"), "b" and "c": "look P" looks
// up P, "remember P" also counts it as known to the kernel, "forget P" forgets it once.
std::string run_steps(const std::string& steps, TreeLimits limits, Plans& plans) {
  std::vector<Node> children;
  children.push_back(plans.directory("a", "x"));
  children.push_back(plans.directory("b"));
  children.push_back(plans.directory("c"));
  const Node root = dir_node("", std::move(children));
  const LiveTree tree(root, limits);
  std::istringstream words(steps);
  for (std::string action, path; words >> action >> path;) {
    EntryRef found = look_up(tree, path);
    if (!found) return "no entry " + path;
    if (action == "remember") tree.remember(found->number);
    if (action == "forget") tree.forget(found->number, 1);
  }
  return plans.alive();
}

TEST(LiveTree, KeepsTheMostRecentlyUsedPlansWithinTheBudget) {
  struct Case {
    const char* what;
    TreeLimits limits;
    const char* steps;
    const char* alive;
    std::map<std::string, int> plans;
  };
  const TreeLimits roomy{100, 1000};
  for (const Case& c : {
           Case{"within the budget all stay", roomy, "look a/f look b/f look c/f", "a b c", {{"a", 1}, {"b", 1}, {"c", 1}}},
           Case{"the least recently used goes first", {2, 1000}, "look a/f look b/f look c/f", "b c", {{"a", 1}}},
           Case{"a use makes it recent again", {2, 1000}, "look a/f look b/f look a/f look c/f", "a c", {{"a", 1}}},
           Case{"the byte budget counts input sizes", {100, 25}, "look a/f look b/f look c/f", "b c", {}},
           Case{"a plan alone beyond the budget stays", {100, 5}, "look a/f look b/f", "b", {}},
           Case{"going back plans it again", {1, 1000}, "look a/f look b/f look a/f", "a", {{"a", 2}, {"b", 1}}},
           Case{"an inner plan goes before the one holding it", {2, 1000}, "look a/x/g look b/f", "a b",
                {{"a", 1}, {"a/x", 1}}},
           Case{"a plan holding a planned one stays", {1, 1000}, "look a/x/g", "a a/x", {}},
           Case{"forgotten entries are let go at once", roomy, "remember a/f look b/f forget a/f", "b", {}},
           Case{"an entry still known keeps its plan", roomy, "remember a/f remember a/f forget a/f", "a", {}},
           Case{"what the kernel was never told of waits for the budget", roomy, "look a/f remember b/f forget b/f",
                "a", {}},
           Case{"an inner plan forgotten lets go of its holder too", roomy,
                "remember a/f remember a/x/g forget a/f look b/f forget a/x/g", "b", {}},
           Case{"forgetting the root's entries changes nothing", roomy, "remember a forget a remember a/f", "a", {}},
       }) {
    SCOPED_TRACE(c.what);
    Plans plans;
    EXPECT_EQ(run_steps(c.steps, c.limits, plans), c.alive);
    for (const auto& [name, count] : c.plans) EXPECT_EQ(plans.plans(name), count) << name;
  }
}

TEST(LiveTree, EntriesKeepTheirNumbersAcrossPlansAndHeldOnesStayValid) {
  Plans plans;
  std::vector<Node> children;
  children.push_back(plans.directory("a", "x"));
  children.push_back(plans.directory("b"));
  const Node root = dir_node("", std::move(children));
  std::vector<std::pair<uint64_t, uint64_t>> dropped;
  const LiveTree tree(root, TreeLimits{1, 1000},
                      [&](uint64_t first, uint64_t count) { dropped.emplace_back(first, count); });

  EntryRef held = look_up(tree, "a/x/g");
  ASSERT_TRUE(held);
  const uint64_t g = held->number;
  const uint64_t x = look_up(tree, "a/x")->number;
  const uint64_t f = look_up(tree, "a/f")->number;
  const uint64_t b_f = look_up(tree, "b/f")->number;
  EXPECT_EQ(tree.planted(), 1u);
  EXPECT_EQ(plans.alive(), "a a/x b");
  // Let go of by the tree, the entry held stays readable with what it was planned from.
  EXPECT_EQ(testing::contents_of(*held->node), "file of a/x");
  held.reset();
  EXPECT_EQ(plans.alive(), "b");
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{x + 1, 1}, {f, 2}}), dropped);

  // By number, as the kernel asks after the tree let go: planned again, holders first.
  EntryRef again = tree.entry(g);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "g");
  EXPECT_EQ(again->parent, x);
  EXPECT_EQ(plans.plans("a"), 2);
  EXPECT_EQ(plans.plans("a/x"), 2);
  EXPECT_EQ(look_up(tree, "a/x/g")->number, g);
  EXPECT_EQ(look_up(tree, "a/f")->number, f);
  EXPECT_EQ(look_up(tree, "b/f")->number, b_f);
  EXPECT_EQ(tree.entry(b_f + 100), nullptr);
}

TEST(LiveTree, APlanOfAChangedInputNumbersItsEntriesAnew) {
  struct Plan {
    const char* name;
    uint64_t version;
  };
  struct Case {
    const char* what;
    Plan first;
    Plan second;
    bool renumbered;
  };
  for (const Case& c : {Case{"the same plan", {"file", 7}, {"file", 7}, false},
                        Case{"another name", {"old", 7}, {"new", 7}, true},
                        Case{"another version", {"file", 7}, {"file", 8}, true}}) {
    SCOPED_TRACE(c.what);
    int plans = 0;
    std::vector<Node> children;
    children.push_back(lazy_dir("changing", LazyChildren{[&] {
                                                          const Plan& plan = plans++ == 0 ? c.first : c.second;
                                                          std::vector<Node> inner;
                                                          inner.push_back(file_node(plan.name, ""));
                                                          return PlannedChildren{std::move(inner), nullptr, plan.version};
                                                        },
                                                        1}));
    children.push_back(lazy_dir("other", LazyChildren{[] { return PlannedChildren{error_entry("x"), nullptr}; }, 1}));
    const Node root = dir_node("", std::move(children));
    const LiveTree tree(root, TreeLimits{1, 1000});
    const uint64_t old_number = look_up(tree, "changing/" + std::string(c.first.name))->number;
    EXPECT_FALSE(tree.retired(old_number));
    // Planning "other" lets go of "changing", which the number then plans again.
    ASSERT_TRUE(look_up(tree, "other/" + std::string(ERROR_FILE_NAME)));
    EXPECT_EQ(tree.entry(old_number) == nullptr, c.renumbered);
    EXPECT_EQ(tree.retired(old_number), c.renumbered);
    EXPECT_EQ(plans, 2);
    const EntryRef now = look_up(tree, "changing/" + std::string(c.second.name));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->number != old_number, c.renumbered);
    EXPECT_FALSE(tree.retired(now->number));
    EXPECT_FALSE(tree.retired(now->number + 1000));
  }
}

// Many readers over a budget of one: plans come and go under them, and every entry they
// reach is whole.
TEST(LiveTree, ReadersAcrossPlansThatComeAndGoSeeWholeEntries) {
  Plans plans;
  std::vector<Node> children;
  for (const char* name : {"a", "b", "c"}) children.push_back(plans.directory(name, "x"));
  const Node root = dir_node("", std::move(children));
  const LiveTree tree(root, TreeLimits{1, 1000});
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&, reader] {
      for (int round = 0; round < 50; ++round) {
        const std::string name(1, static_cast<char>('a' + (reader + round) % 3));
        EntryRef file = look_up(tree, name + "/x/g");
        ASSERT_TRUE(file);
        EXPECT_EQ(testing::contents_of(*file->node), "file of " + name + "/x");
        tree.remember(file->number);
        EXPECT_EQ(tree.entry(file->number)->name, "g");
        tree.forget(file->number, 1);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_LE(tree.planted(), 2u);
}

}  // namespace
}  // namespace tessel
