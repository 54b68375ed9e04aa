// The user's choices that shape a planned tree.
#pragma once

namespace tessel {

struct PlanOptions {
  // Listings in the classic form: split at .symtab's functions only, with no names
  // after operands, no relocation lines and no data ranges.
  bool plain_listings = false;
};

}  // namespace tessel
