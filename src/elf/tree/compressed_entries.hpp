// What a compressed section's directory adds: its compression header and its bytes
// decompressed, beside the compressed ones in `data.hex`.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "elf/read/view.hpp"
#include "tree/tree.hpp"

namespace tessel {

// `compression.human_readable`, `compression.raw` and `decompressed.hex` when `section`
// is compressed (its header's error entry when that cannot be read); nothing otherwise.
void add_compressed_files(const std::shared_ptr<const ElfView>& view, const ElfSectionHeader& section,
                          std::string_view name, Bytes bytes, std::vector<Node>& children);

}  // namespace tessel
