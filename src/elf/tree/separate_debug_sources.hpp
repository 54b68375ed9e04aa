// The source lines of a file whose debug information lies in a separate debug file.
#pragma once

#include <memory>

#include "base/plan_options.hpp"
#include "disasm/disasm.hpp"
#include "elf/read/view.hpp"

namespace tessel {

// Source lines read from the separate debug file that `elf`'s build ID or debug link
// names, found as `debug_file` finds it and read (from a private copy) when a listing
// first asks; none when the file names no debug file or was planned without a path.
std::shared_ptr<const SourceLines> separate_debug_sources(const ElfView& elf, const PlanOptions& options);

}  // namespace tessel
