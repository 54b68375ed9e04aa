#include "elf/tree/elf_tree.hpp"
#include "elf/read/constants.hpp"

namespace tessel {
namespace {

constexpr size_t EI_CLASS_INDEX = 4;
constexpr size_t EI_DATA_INDEX = 5;

// ARM: code stored little endian in a big-endian file.
constexpr uint32_t EF_ARM_BE8_FLAG = 0x00800000;
// MIPS: the n32 ABI (64-bit registers in a 32-bit file), microMIPS code, ISA level.
constexpr uint32_t EF_MIPS_ABI2_FLAG = 0x20;
constexpr uint32_t EF_MIPS_MICROMIPS_FLAG = 0x02000000;
constexpr uint32_t EF_MIPS_ARCH_MASK = 0xf0000000;
constexpr uint32_t EF_MIPS_ARCH_32R6 = 0x90000000;
constexpr uint32_t EF_MIPS_ARCH_64R6 = 0xa0000000;

DisasmArch mips_arch(uint32_t flags, bool is64) {
  if (flags & EF_MIPS_MICROMIPS_FLAG) return DisasmArch::MicroMips;
  const bool wide = is64 || (flags & EF_MIPS_ABI2_FLAG);
  const uint32_t level = flags & EF_MIPS_ARCH_MASK;
  if (level == EF_MIPS_ARCH_32R6 || level == EF_MIPS_ARCH_64R6) return wide ? DisasmArch::Mips64R6 : DisasmArch::Mips32R6;
  return wide ? DisasmArch::Mips64 : DisasmArch::Mips32;
}

// Code and data in the file's byte order.
DisasmEngine in_file_order(DisasmArch arch, bool big_endian) {
  return DisasmEngine{arch, NameStyle::Elf, big_endian, big_endian};
}

}  // namespace

std::optional<DisasmEngine> elf_disasm_engine(const ElfHeader& header) {
  const bool is64 = header.ident[EI_CLASS_INDEX] == ELFCLASS64;
  const bool big_endian = header.ident[EI_DATA_INDEX] != ELFDATA2LSB;
  switch (header.machine) {
    // x86 and AArch64 code is read little endian whatever the file says.
    case EM_386: return DisasmEngine{DisasmArch::X86_32, NameStyle::Elf};
    case EM_X86_64: return DisasmEngine{DisasmArch::X86_64, NameStyle::Elf};
    case EM_AARCH64: return DisasmEngine{DisasmArch::Arm64, NameStyle::Elf};
    case EM_ARM: {
      const bool be8 = (header.flags & EF_ARM_BE8_FLAG) != 0;
      return DisasmEngine{DisasmArch::Arm, NameStyle::Elf, big_endian && !be8, big_endian};
    }
    case EM_MIPS: return in_file_order(mips_arch(header.flags, is64), big_endian);
    case EM_PPC: return in_file_order(DisasmArch::Ppc32, big_endian);
    case EM_PPC64: return in_file_order(DisasmArch::Ppc64, big_endian);
    case EM_SPARC:
    case EM_SPARC32PLUS: return in_file_order(DisasmArch::Sparc, big_endian);
    case EM_SPARCV9: return in_file_order(DisasmArch::SparcV9, big_endian);
    case EM_S390: return in_file_order(DisasmArch::SystemZ, big_endian);
  }
  return std::nullopt;
}

}  // namespace tessel
