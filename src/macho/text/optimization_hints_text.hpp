// The text that lists decoded linker optimization hints.
#pragma once

#include <string>

#include "macho/read/optimization_hints.hpp"

namespace tessel {

// One line per hint: the kind's name (symbolic) or number, then its addresses in hex.
std::string optimization_hints_text(const OptimizationHints& hints, bool symbolic);

}  // namespace tessel
