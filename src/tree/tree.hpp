// The output tree: names and structure decided up front, file contents produced
// on demand. The writer streams it to disk; the live mount serves it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/sink.hpp"

namespace tessel {

struct Node;

// The children of a directory planned when it is first looked into, and what they read
// from (kept for as long as they are). A directory may be planned again later; when
// what it reads may have changed in between, `version` tells the versions apart.
struct PlannedChildren {
  std::vector<Node> children;
  std::shared_ptr<const void> holds;
  uint64_t version = 0;
};

// A directory whose children are planned on demand; `input_size` is the measure of the
// work of writing them, known before they are planned.
struct LazyChildren {
  std::function<PlannedChildren()> plan;
  uint64_t input_size = 0;
};

// A file whose contents `produce` writes (an empty file when it has none).
struct FileEntry {
  Producer produce;
  // The input bytes the producer reads: the measure of its work, released once written.
  Bytes source;
  // Set on files whose contents can be produced in parts at the same time.
  Splitter split;
};

struct Directory {
  std::vector<Node> children;
};

struct LazyDirectory {
  std::shared_ptr<const LazyChildren> children;
};

struct Link {
  // Relative to the link's directory.
  std::string target;
};

// One entry of the output tree. Consumers visit its kind with one handler per kind, so
// that a new kind is met by every one of them.
struct Node {
  std::string name;
  std::variant<FileEntry, Directory, LazyDirectory, Link> kind;
};

inline constexpr std::string_view BLANK_FILE_TEXT = "This file intentionally left blank";
inline constexpr std::string_view ERROR_FILE_NAME = "Error happened, read me.txt";

// A file whose (small) contents are known while planning.
Node file_node(std::string name, std::string contents);
// A file whose contents are produced from `source` when it is written or read.
Node lazy_file(std::string name, Bytes source, Producer produce);
// A file whose contents are produced in the parts `split` cuts them into; read whole,
// they are its one part.
Node split_file(std::string name, Bytes source, Splitter split);
// A directory, also when it has no children.
Node dir_node(std::string name, std::vector<Node> children);
// A directory, or an empty file of the same name when there are no children: how the
// Mach-O trees have always shown a list of entries with nothing in it.
Node dir_or_empty_file(std::string name, std::vector<Node> children);
Node lazy_dir(std::string name, LazyChildren lazy);
Node link_node(std::string name, std::string target);
// The one-file list that stands in for entries a failed step would have produced.
std::vector<Node> error_entry(std::string message);

// Whether `node` is the file `error_entry` makes.
bool is_error_entry(const Node& node);

// A directory, planned now or on demand.
bool is_directory(const Node& node);

// The whole contents of a file entry, or the error that stopped its producer; an error
// for any other kind of entry.
Result<std::string> produce_contents(const Node& node);

// Label of the i-th (from 0) of n numbered entries: a "0" is put in front of
// single-digit labels when the list has at least 11 entries.
std::string entry_index(uint64_t i, uint64_t n);

// The name an entry gets on disk: every "/" becomes "%2F" and the names "." and ".."
// become "%2E" and "%2E%2E", so that a name never reaches outside its directory; the
// result is cut to its longest valid UTF-8 prefix of at most 255 bytes, the
// file-name limit of common file systems.
std::string disk_name(std::string_view name);

}  // namespace tessel
