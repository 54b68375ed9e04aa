// The `summary` directory of a file's tree: whole-file tables and reports, each file
// produced from the decoded file when it is written or read.
#pragma once

#include <memory>

#include "elf/read/view.hpp"
#include "macho/read/view.hpp"
#include "tree/tree.hpp"

namespace tessel {

class DwarfFiles;

inline constexpr std::string_view SUMMARY_DIRECTORY_NAME = "summary";

// The producers share the view, which lives as long as the tree. `more` are the files
// and directories other views add (what the file was built from), after the tables.
// `debug`, the file's debug information when it has any, adds the compile units and
// source files to `sizes`.
Node elf_summary_entry(std::shared_ptr<const ElfView> elf, std::vector<Node> more = {},
                       std::shared_ptr<const DwarfFiles> debug = nullptr);
Node macho_summary_entry(std::shared_ptr<const MachoView> macho, std::vector<Node> more = {});

}  // namespace tessel
