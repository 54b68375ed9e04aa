// Decoded code signing requirements in the requirement language.
#pragma once

#include <string>
#include <vector>

#include "macho/read/requirement.hpp"

namespace tessel {

// The expression as one line without its end, e.g.
// `identifier "com.example" and anchor apple generic`.
std::string requirement_text(const RequirementExpression& expression);

// One line per requirement of a set: `designated => ...`.
std::string requirement_set_text(const std::vector<RequirementSetEntry>& entries);

}  // namespace tessel
