// The tree of an `ar` archive: a header directory with the members and the symbol
// index, then one directory per member holding that member's own tree.
#pragma once

#include <functional>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/unsupported_items.hpp"
#include "tree/tree.hpp"

namespace tessel {

// The top-level entries of a member's tree, as if it were mounted alone; what it does not
// decode goes into `unsupported`. Kept by the member directories, which plan on demand.
using MemberPlanner = std::function<std::vector<Node>(Bytes member, UnsupportedItems& unsupported)>;

// The entries of the archive in `data`; member directories are planned when first needed
// and read `data`, which must outlive them.
std::vector<Node> build_archive_tree(Bytes data, UnsupportedItems& unsupported, const MemberPlanner& plan_member);

}  // namespace tessel
