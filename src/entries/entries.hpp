// Building blocks of every format's tree: the entry list of a directory being planned
// and the hex-dump files.
#pragma once

#include <functional>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_reader.hpp"
#include "tree/tree.hpp"

namespace tessel {

// The children of one directory while they are planned. Keeps at most one error
// entry, the first: a directory never holds two files of the error entry's name, so
// a later failure in the same directory is not shown.
class EntryList {
 public:
  void add(Node node) {
    if (is_error_entry(node)) {
      if (has_error_) return;
      has_error_ = true;
    }
    nodes_.push_back(std::move(node));
  }
  void add(std::vector<Node> nodes) {
    for (Node& node : nodes) add(std::move(node));
  }
  void add_error(std::string message) { add(error_entry(std::move(message))); }

  std::vector<Node> take() { return std::move(nodes_); }

 private:
  std::vector<Node> nodes_;
  bool has_error_ = false;
};

// "strings.list": the NUL-separated strings of `bytes`, one a line, produced when it is
// written or read. ELF string tables and string sections, Mach-O C-string sections.
Node strings_list_file(Bytes bytes);

// A file holding the hex dump of `bytes` addressed from `base`, produced when it is
// written or read.
Node hex_dump_file(std::string name, Bytes bytes, uint64_t base);

// The files `stem`.human_readable and `stem`.raw of `source`, each written by `write`
// with its form when it is written or read.
std::vector<Node> text_pair_files(const std::string& stem, Bytes source,
                                  std::function<void(Sink& sink, bool human)> write);

}  // namespace tessel
