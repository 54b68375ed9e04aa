// The tree of a thin Mach-O file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/plan_options.hpp"
#include "base/unsupported_items.hpp"
#include "disasm/disasm.hpp"
#include "macho/read/view.hpp"
#include "tree/tree.hpp"

namespace tessel {

// The disassembler of code for a cputype; nothing for CPUs without one.
std::optional<DisasmEngine> macho_disasm_engine(uint32_t cputype);

// The header, load command and segment entries of a thin file. Producers of the
// tree share `view`, so it lives as long as they do.
std::vector<Node> build_macho_tree(std::shared_ptr<const MachoView> view, UnsupportedItems& unsupported,
                                   const PlanOptions& options = {});

}  // namespace tessel
