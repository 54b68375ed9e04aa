// What a RISC-V file's build attributes say about the instructions its code uses.
#pragma once

#include <optional>
#include <string_view>

#include "elf/read/view.hpp"

namespace tessel {

// The ISA string of the file ("rv64i2p1_m2p0_a2p1_c2p0"): the Tag_RISCV_arch attribute
// of the "riscv" vendor's file attributes in the SHT_RISCV_ATTRIBUTES section; nothing
// when the file has none or its attributes cannot be read that far.
std::optional<std::string_view> riscv_arch_attribute(const ElfView& elf);

}  // namespace tessel
