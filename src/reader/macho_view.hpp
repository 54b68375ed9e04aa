// The parsed form of a thin Mach-O file.
#pragma once

#include <string>
#include <variant>

#include "byte_reader.hpp"

namespace tessel {

struct MachoView {
  bool is64 = false;
  ByteReader file;
};

// Parses `data` as a whole thin Mach-O file; the error text on failure.
std::variant<MachoView, std::string> parse_macho(Bytes data, bool is64);

}  // namespace tessel
