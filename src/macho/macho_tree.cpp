#include "macho/macho_tree.hpp"

namespace tessel {

std::vector<Node> build_macho_tree(const MachoView&, MountContext&) {
  return error_entry("The Mach-O handler is missing");
}

}  // namespace tessel
