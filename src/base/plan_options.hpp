// The user's choices that shape a planned tree.
#pragma once

namespace tessel {

struct PlanOptions {
  // Listings in the classic form: split at .symtab's functions only, with no names
  // after operands, no relocation lines and no data ranges.
  bool plain_listings = false;
  // In a directory, links to regular files outside it are followed (as `find -L`): the
  // file shows at the link's path. Links to directories outside and loops still are not.
  bool follow_links = false;
};

}  // namespace tessel
