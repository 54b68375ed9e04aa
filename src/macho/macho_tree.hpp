// The tree of a thin Mach-O file.
#pragma once

#include <vector>

#include "mount/mount_context.hpp"
#include "reader/macho_view.hpp"
#include "tree.hpp"

namespace tessel {

std::vector<Node> build_macho_tree(const MachoView& view, MountContext& mount);

}  // namespace tessel
