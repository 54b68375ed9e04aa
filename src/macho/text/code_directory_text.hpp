// The texts of a decoded CodeDirectory: its fields, its slots and its CDHash.
#pragma once

#include <string>

#include "macho/read/code_directory.hpp"

namespace tessel {

// The fields, one per line, and the CDHash when the hash type is known; names of
// flags, hash type and page size when `symbolic`.
std::string code_directory_text(const CodeDirectory& directory, bool symbolic);
// One line per special slot, from the highest number down, with its name.
std::string special_slots_text(const CodeDirectory& directory);
// One line per code slot: its number, the file offset of its page and its hash.
std::string code_slots_text(const CodeDirectory& directory);

}  // namespace tessel
