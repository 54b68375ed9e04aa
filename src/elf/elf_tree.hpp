// The tree an ELF file becomes: its header, program headers and sections.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "byte_reader.hpp"
#include "mount/mount_context.hpp"
#include "reader/elf_view.hpp"
#include "tree.hpp"

namespace tessel {

// The tree shares `elf`: its files are produced from it after planning.
std::vector<Node> build_elf_tree(std::shared_ptr<const ElfView> elf, MountContext& ctx);


}  // namespace tessel
