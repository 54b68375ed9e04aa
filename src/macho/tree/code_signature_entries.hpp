// The entries of a code signature: the rendering of the outer blob, then a directory
// per slot or the payload dump.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_reader.hpp"
#include "tree/tree.hpp"

namespace tessel {

// `file_offset` is the base address of every hex dump; `file` is the Mach-O file whose
// pages the code slots hash.
std::vector<Node> code_signature_entries(Bytes signature, uint64_t file_offset, Bytes file);

}  // namespace tessel
