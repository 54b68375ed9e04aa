// The user's choices that shape a planned tree, and where the planned file lies.
#pragma once

#include <string>
#include <vector>

namespace tessel {

struct PlanOptions {
  // Listings in the classic form: split at .symtab's functions only, with no names
  // after operands, no relocation lines and no data ranges.
  bool plain_listings = false;
  // In a directory, links to regular files outside it are followed (as `find -L`): the
  // file shows at the link's path. Links to directories outside and loops still are not.
  bool follow_links = false;
  // Where separate debug files are looked for before /usr/lib/debug (--debug-dir).
  std::vector<std::string> debug_directories{};
  // The path of the file being planned, from which its separate debug file is found;
  // empty for what has no path of its own (an archive member, bytes in memory), which
  // then gets no search.
  std::string file_path{};
};

}  // namespace tessel
