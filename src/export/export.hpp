// `tessel FILE -o DIR`: the tree of an input written out as a directory.
#pragma once

#include <string>

#include "base/plan_options.hpp"

namespace tessel {

// Writes the tree of `input` at `output`; with `clean` an existing entry at `output` is
// replaced once the new tree is complete. Prints the "Mounted" or "Cannot mount" line and
// returns the process exit status; see `caught_signal` for a write stopped by a signal.
int export_tree(const std::string& input, const std::string& output, bool clean, const PlanOptions& options = {});

}  // namespace tessel
