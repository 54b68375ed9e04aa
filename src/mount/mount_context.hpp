// Per-mount state handed to every format handler.
#pragma once

#include <set>
#include <string>

namespace tessel {

class MountContext {
 public:
  // Records the description of a feature met in the input that the tool does not decode.
  void add_unsupported(std::string description) { unsupported_.insert(std::move(description)); }
  // Descriptions in byte-wise ascending order, each once.
  const std::set<std::string>& unsupported() const { return unsupported_; }

 private:
  std::set<std::string> unsupported_;
};

}  // namespace tessel
