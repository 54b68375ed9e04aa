// The header of a compressed section and how far its stream decompresses.
#pragma once

#include <string>

#include "elf/read/compressed_sections.hpp"

namespace tessel {

// `format`, `type`, `size` and (in a compression header) `alignment`, the compressed
// bytes after the header, and the bytes the stream makes, with the error that stopped
// it. Symbolic names or numbers (`human` false) for the format and type.
std::string compression_text(const CompressedSection& section, const Decompressed& outcome, bool human);

}  // namespace tessel
