#include "macho/fat_tree.hpp"

namespace tessel {

std::vector<Node> build_fat_tree(Bytes, MountContext&) {
  return error_entry("The universal-file handler is missing");
}

}  // namespace tessel
