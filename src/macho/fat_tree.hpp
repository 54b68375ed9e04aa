// The tree of a universal (fat) Mach-O file.
#pragma once

#include <vector>

#include "byte_reader.hpp"
#include "mount/mount_context.hpp"
#include "tree.hpp"

namespace tessel {

std::vector<Node> build_fat_tree(Bytes data, MountContext& mount);

}  // namespace tessel
