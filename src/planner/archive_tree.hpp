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
// decode goes into `unsupported`.
using MemberPlanner = std::function<std::vector<Node>(Bytes member, UnsupportedItems& unsupported)>;

std::vector<Node> build_archive_tree(Bytes data, UnsupportedItems& unsupported, const MemberPlanner& plan_member);

}  // namespace tessel
