// Reading ELF fixtures in the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "elf/read/constants.hpp"
#include "elf/read/view.hpp"

namespace tessel::testing {

// The ELF file in `bytes`, 32- or 64-bit as its class byte says.
inline Result<ElfView> parse_elf_file(const std::vector<uint8_t>& bytes) {
  return parse_elf(bytes, bytes.size() > 4 && bytes[4] == ELFCLASS64);
}

}  // namespace tessel::testing
