// The tree an ELF file becomes: its header, program headers and sections.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/plan_options.hpp"
#include "base/unsupported_items.hpp"
#include "disasm/disasm.hpp"
#include "elf/read/view.hpp"
#include "tree/tree.hpp"

namespace tessel {

// The disassembler of a file's code, chosen by e_machine and, where the machine has
// variants, by the class, byte order and e_flags; nothing for machines without one.
std::optional<DisasmEngine> elf_disasm_engine(const ElfHeader& header);
// The same with what the file's sections add: the ISA string of RISC-V build attributes.
std::optional<DisasmEngine> elf_disasm_engine(const ElfView& elf);

// The tree shares `elf`: its files are produced from it after planning.
std::vector<Node> build_elf_tree(std::shared_ptr<const ElfView> elf, UnsupportedItems& unsupported,
                                 const PlanOptions& options = {});


}  // namespace tessel
