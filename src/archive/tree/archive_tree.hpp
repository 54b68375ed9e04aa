// The tree of an `ar` archive: a header directory with the members and the symbol
// index, then one directory per member holding that member's own tree. The index
// across the members is added by whoever plans the archive.
#pragma once

#include <functional>
#include <vector>

#include "archive/read/archive.hpp"
#include "base/byte_reader.hpp"
#include "base/unsupported_items.hpp"
#include "tree/tree.hpp"

namespace tessel {

// The top-level entries of a member's tree, as if it were mounted alone; what it does not
// decode goes into `unsupported`. Kept by the member directories, which plan on demand.
using MemberPlanner = std::function<std::vector<Node>(Bytes member, UnsupportedItems& unsupported)>;

// The entries of `archive`; member directories are planned when first needed and read the
// archive's bytes, which must outlive them.
std::vector<Node> build_archive_tree(const ParsedArchive& archive, UnsupportedItems& unsupported,
                                     const MemberPlanner& plan_member);

}  // namespace tessel
