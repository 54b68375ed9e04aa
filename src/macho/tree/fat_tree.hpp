// The tree of a universal (fat) Mach-O file.
#pragma once

#include <functional>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/unsupported_items.hpp"
#include "tree/tree.hpp"

namespace tessel {

// The entries of one architecture's slice, planned as the file it is; what it does not
// decode goes into `unsupported`.
using SlicePlanner = std::function<std::vector<Node>(Bytes slice, UnsupportedItems& unsupported)>;

// The header directory, then one directory per architecture record holding its slice's entries.
std::vector<Node> build_fat_tree(Bytes data, UnsupportedItems& unsupported, const SlicePlanner& plan_slice);

}  // namespace tessel
