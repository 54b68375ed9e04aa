// `tessel mount`: the tree of an object file as a live, read-only file system.
#pragma once

#include <string>

#include "base/plan_options.hpp"

namespace tessel {

// Mounts the tree of `input` at `mountpoint` and serves it until it is unmounted. By
// default a background process serves and this call returns once the mount is in
// place; with `foreground` this call serves and returns after the unmount (or Ctrl-C).
// Prints the "Mounted" or "Cannot mount" line and returns the process exit status.
int live_mount(const std::string& input, const std::string& mountpoint, bool foreground,
               const PlanOptions& options = {});

}  // namespace tessel
