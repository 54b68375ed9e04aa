// The features met in an input that the tool does not decode, collected while a tree
// is planned and listed in its `unsupported_items` file.
#pragma once

#include <set>
#include <string>

namespace tessel {

class UnsupportedItems {
 public:
  // Records the description of a feature met in the input that the tool does not decode.
  void add(std::string description) { items_.insert(std::move(description)); }
  // Descriptions in byte-wise ascending order, each once.
  const std::set<std::string>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  std::set<std::string> items_;
};

}  // namespace tessel
