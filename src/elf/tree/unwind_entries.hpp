// The files of the call frame and exception sections: `frames.*` in .eh_frame and
// .debug_frame, `table.*` in .eh_frame_hdr and `lsda.*` in .gcc_except_table.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "elf/read/view.hpp"
#include "tree/tree.hpp"

namespace tessel {

// `name` is the section's name, `bytes` its bytes in the file (absent without any).
void add_unwind_files(const std::shared_ptr<const ElfView>& view, uint64_t index, std::string_view name,
                      std::optional<Bytes> bytes, std::vector<Node>& children);

}  // namespace tessel
