// Where an ELF file's separate debug file is: `debug_file` in the `.gnu_debuglink`
// section's directory and in that of the note section holding the GNU build ID.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/plan_options.hpp"
#include "elf/read/view.hpp"
#include "tree/tree.hpp"

namespace tessel {

// Adds `debug_file` to the directory of `section` when it names the debug file; nothing
// for a file planned without a path. The search runs when the file is produced.
void add_debug_file_entry(const PlanOptions& options, const ElfView& elf, const ElfSectionHeader& section,
                          std::string_view name, std::optional<Bytes> bytes, std::vector<Node>& children);

}  // namespace tessel
