// The in-memory output tree and its writer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel {

// One entry of the output tree: a directory when it has children, else a file.
struct Node {
  std::string name;
  std::string contents;
  std::vector<Node> children;
};

inline constexpr std::string_view BLANK_FILE_TEXT = "This file intentionally left blank";
inline constexpr std::string_view ERROR_FILE_NAME = "Error happened, read me.txt";

Node file_node(std::string name, std::string contents);
Node dir_node(std::string name, std::vector<Node> children);
// The one-file list that stands in for entries a failed step would have produced.
std::vector<Node> error_entry(std::string message);

// Label of the i-th (from 0) of n numbered entries: a "0" is put in front of
// single-digit labels when the list has at least 11 entries.
std::string entry_index(uint64_t i, uint64_t n);

// The name an entry gets on disk: every "/" becomes "%2F" so that a name never
// reaches outside its directory, and the result is cut to its longest valid
// UTF-8 prefix of at most 255 bytes, the file-name limit of common file systems.
std::string disk_name(std::string_view name);

// Asked before each entry is written; true once writing should stop.
using StopRequested = std::function<bool()>;
inline constexpr std::string_view WRITE_STOPPED_TEXT = "Interrupted";

// Writes the children of `root` into the existing directory `directory`, depth-first.
// Returns the operating system's description of the first failure, WRITE_STOPPED_TEXT
// when `stop_requested` said so, or nothing.
std::optional<std::string> write_tree(const std::string& directory, const Node& root,
                                      const StopRequested& stop_requested = {});

}  // namespace tessel
