// The contents of "02 Segments": the file grouped by segment name.
#pragma once

#include <memory>
#include <vector>

#include "macho/tree/context.hpp"
#include "tree/tree.hpp"

namespace tessel {

// One directory per segment name, in order of first appearance among the segment
// commands and then the sections. Each holds the detailed entries of the commands
// whose data lies in a segment of that name, then one directory per section.
std::vector<Node> segment_entries(const std::vector<LoadCommandRef>& commands,
                                  const std::vector<MachoSegment>& segments,
                                  const std::vector<MachoSection>& sections, const MachoContext& macho,
                                  const std::shared_ptr<const DisasmContext>& disasm);

}  // namespace tessel
