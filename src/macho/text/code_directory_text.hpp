// The texts of a decoded CodeDirectory: its fields, its slots and its CDHash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "macho/read/code_directory.hpp"

namespace tessel {

// The fields, one per line, and the CDHash when the hash type is known; names of
// flags, hash type and page size when `symbolic`.
std::string code_directory_text(const CodeDirectory& directory, bool symbolic);
// One line per special slot, from the highest number down, with its name.
std::string special_slots_text(const CodeDirectory& directory);
// The word that says whether a page's hash matches the file: "matches", "differs",
// "not in the file" or "unknown hash type".
std::string_view page_check_text(PageCheck check);
// The line of code slot `slot`: its number, the file offset of its page, its hash and
// whether the page in the file still has that hash.
std::string code_slot_line(const CodeDirectory& directory, uint64_t slot, PageCheck check);

}  // namespace tessel
