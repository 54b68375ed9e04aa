// The tree of a thin Mach-O file.
#pragma once

#include <memory>
#include <vector>

#include "mount/mount_context.hpp"
#include "reader/macho_view.hpp"
#include "tree.hpp"

namespace tessel {

// The header, load command and segment entries of a thin file. Producers of the
// tree share `view`, so it lives as long as they do.
std::vector<Node> build_macho_tree(std::shared_ptr<const MachoView> view, MountContext& mount);

}  // namespace tessel
