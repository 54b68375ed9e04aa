// The tree of a universal (fat) Mach-O file.
#pragma once

#include <vector>

#include "base/byte_reader.hpp"
#include "base/plan_options.hpp"
#include "base/unsupported_items.hpp"
#include "tree/tree.hpp"

namespace tessel {

std::vector<Node> build_fat_tree(Bytes data, UnsupportedItems& unsupported, const PlanOptions& options = {});

}  // namespace tessel
