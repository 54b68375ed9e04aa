// Helpers shared by the tests: fixtures, tree lookups and scratch directories.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/overloaded.hpp"
#include "tree/tree.hpp"

namespace tessel::testing {

// Passes on success; else fails with the error's message.
template <typename T>
::testing::AssertionResult succeeded(const Result<T>& result) {
  if (result.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().message;
}

// The error's message; empty on success.
template <typename T>
std::string message_of(const Result<T>& result) {
  return result.ok() ? std::string() : result.error().message;
}

inline std::string fixture_path(const std::string& relative) {
  return std::string(TESSEL_FIXTURES) + "/" + relative;
}

inline std::vector<uint8_t> read_fixture(const std::string& relative) {
  std::ifstream in(fixture_path(relative), std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The kind of an entry in words.
inline std::string kind_of(const Node& node) {
  return std::visit(Overloaded{[](const FileEntry&) { return "file"; }, [](const Directory&) { return "directory"; },
                               [](const LazyDirectory&) { return "lazy directory"; },
                               [](const Link&) { return "link"; }},
                    node.kind);
}

// The children of a directory planned up front; fails the test for any other kind of entry.
inline const std::vector<Node>& children_of(const Node& node) {
  if (const auto* directory = std::get_if<Directory>(&node.kind)) return directory->children;
  ADD_FAILURE() << "'" << node.name << "' is a " << kind_of(node) << ", not a directory";
  static const std::vector<Node> none;
  return none;
}

inline std::vector<std::string> child_names(const Node& node) {
  std::vector<std::string> names;
  for (const Node& child : children_of(node)) names.push_back(child.name);
  return names;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The bytes of a file entry, however the tree produces them.
inline std::string contents_of(const Node& node) {
  Result<std::string> contents = produce_contents(node);
  if (!contents.ok()) {
    ADD_FAILURE() << "producing '" << node.name << "' failed: " << contents.error().message;
    return "";
  }
  return std::move(contents).value();
}

// The children of a directory, planned now when it is planned on demand.
inline std::vector<Node> planned_children(const Node& node) {
  if (const auto* directory = std::get_if<Directory>(&node.kind)) return directory->children;
  if (const auto* lazy = std::get_if<LazyDirectory>(&node.kind)) return lazy->children->plan().children;
  ADD_FAILURE() << "'" << node.name << "' is no directory";
  return {};
}

// Every file below `node` produced, lazy directories planned: what a written tree does.
inline size_t produce_everything(const Node& node) {
  return std::visit(Overloaded{[&](const FileEntry&) -> size_t { return produce_contents(node).ok() ? 1 : 0; },
                               [&](const Link&) -> size_t { return 0; },
                               [&](const auto&) -> size_t {
                                 size_t produced = 0;
                                 for (const Node& child : planned_children(node)) produced += produce_everything(child);
                                 return produced;
                               }},
                    node.kind);
}

// A file with nothing in it, the way an empty list of entries is shown.
inline bool is_empty_file(const Node& node) { return kind_of(node) == "file" && contents_of(node).empty(); }

// Hands output over in small chunks and notes the input stretches the producer lets go of.
class ReleaseRecorder : public Sink {
 public:
  ReleaseRecorder() : Sink(64) {}
  void release(Bytes done) override { released.push_back(done); }
  std::vector<Bytes> released;
};

// The stretches follow one another from the first byte of `input` and stay inside it,
// and they leave at most `tail` bytes at its end.
inline void expect_released_in_order(const std::vector<Bytes>& released, Bytes input, size_t tail) {
  ASSERT_GT(released.size(), 1u);
  const uint8_t* next = input.data();
  for (Bytes stretch : released) {
    EXPECT_EQ(stretch.data(), next);
    next = stretch.data() + stretch.size();
  }
  EXPECT_LE(next, input.data() + input.size());
  EXPECT_GE(next + tail, input.data() + input.size());
}

// The descendant reached by following `path` names, directories planned on demand
// planned on the way; fails the test when one is missing.
inline Node planned_child_at(const Node& node, const std::vector<std::string>& path) {
  Node current = node;
  for (const std::string& name : path) {
    const std::vector<Node> children = planned_children(current);
    auto found = std::find_if(children.begin(), children.end(), [&name](const Node& child) { return child.name == name; });
    if (found == children.end()) {
      ADD_FAILURE() << "no entry '" << name << "' under '" << current.name << "'";
      return Node{};
    }
    Node next = *found;
    current = std::move(next);
  }
  return current;
}

// The descendant reached by following `path` names; fails the test when one is missing.
inline const Node& child_at(const Node& node, const std::vector<std::string>& path) {
  const Node* current = &node;
  for (const std::string& name : path) {
    const Node* next = nullptr;
    for (const Node& child : children_of(*current)) {
      if (child.name == name) next = &child;
    }
    if (next == nullptr) {
      ADD_FAILURE() << "no entry '" << name << "' under '" << current->name << "'";
      static const Node missing;
      return missing;
    }
    current = next;
  }
  return *current;
}

// A fresh empty directory under the system's temporary directory, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessel-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every path below `directory`, relative to it and sorted; links are listed, not followed.
inline std::vector<std::string> entries_below(const std::string& directory) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    entries.push_back(entry.path().lexically_relative(directory).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct ProgramRun {
  int status;
  std::string out;
};

// Runs `command` in a shell and gives its exit status (-1 when it did not exit) and output.
inline ProgramRun run_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::string command_output(const std::string& command) { return run_command(command).out; }

// Runs the tessel program with `arguments` (already quoted for the shell) in `directory`;
// `before` runs first in the same shell, e.g. to set a limit. Its standard error is dropped.
inline ProgramRun run_tessel(const std::string& arguments, const std::string& directory = ".",
                             const std::string& before = "") {
  return run_command("cd '" + directory + "' && " + before + "'" + TESSEL_BINARY + "' " + arguments + " 2>/dev/null");
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tessel::testing
