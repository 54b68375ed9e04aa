// The tree an ELF file becomes: its header, program headers and sections.
#pragma once

#include <string>
#include <vector>

#include "byte_reader.hpp"
#include "mount/mount_context.hpp"
#include "reader/elf_view.hpp"
#include "tree.hpp"

namespace tessel {

std::vector<Node> build_elf_tree(const ElfView& elf, MountContext& ctx);

// The pieces of a string table between its NUL bytes, one a line.
std::string string_table_list(Bytes bytes);

}  // namespace tessel
