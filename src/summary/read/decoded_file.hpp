// One thin object file as its format decoded it: what every whole-file view across
// formats (the rolled-up index, `tessel diff`) starts from.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "elf/read/view.hpp"
#include "macho/read/view.hpp"

namespace tessel {

using DecodedFile = std::variant<const ElfView*, const MachoView*>;

// Called with each thin file's path and decoded form, valid only during the call.
using DecodedFileVisitor = std::function<void(const std::string& path, DecodedFile file)>;

}  // namespace tessel
