#include "elf/tree/elf_tree.hpp"
#include "elf/read/constants.hpp"
#include "elf/read/riscv_attributes.hpp"

#include <iterator>
#include <string>

#include "base/text.hpp"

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

// RISC-V: compressed instructions, the floating-point ABI (which needs the F, D or Q
// registers), the embedded base with 16 registers.
constexpr uint32_t EF_RISCV_RVC_FLAG = 0x1;
constexpr uint32_t EF_RISCV_FLOAT_ABI_MASK = 0x6;
constexpr uint32_t EF_RISCV_FLOAT_ABI_QUAD = 0x6;
constexpr uint32_t EF_RISCV_RVE_FLAG = 0x8;
// AMDGPU: the GPU the code object is built for, by the EF_AMDGPU_MACH numbers of LLVM's
// <llvm/BinaryFormat/ELF.h> (R600 GPUs, which LLVM lists too, are not decoded here).
constexpr uint32_t EF_AMDGPU_MACH_MASK = 0xff;
struct AmdgpuGpu {
  uint32_t mach;
  const char* name;
};
constexpr AmdgpuGpu AMDGCN_GPUS[] = {
    {0x020, "gfx600"},
    {0x021, "gfx601"},
    {0x022, "gfx700"},
    {0x023, "gfx701"},
    {0x024, "gfx702"},
    {0x025, "gfx703"},
    {0x026, "gfx704"},
    {0x028, "gfx801"},
    {0x029, "gfx802"},
    {0x02a, "gfx803"},
    {0x02b, "gfx810"},
    {0x02c, "gfx900"},
    {0x02d, "gfx902"},
    {0x02e, "gfx904"},
    {0x02f, "gfx906"},
    {0x030, "gfx908"},
    {0x031, "gfx909"},
    {0x032, "gfx90c"},
    {0x033, "gfx1010"},
    {0x034, "gfx1011"},
    {0x035, "gfx1012"},
    {0x036, "gfx1030"},
    {0x037, "gfx1031"},
    {0x038, "gfx1032"},
    {0x039, "gfx1033"},
    {0x03a, "gfx602"},
    {0x03b, "gfx705"},
    {0x03c, "gfx805"},
    {0x03d, "gfx1035"},
    {0x03e, "gfx1034"},
    {0x03f, "gfx90a"},
    {0x040, "gfx940"},
    {0x041, "gfx1100"},
    {0x042, "gfx1013"},
    {0x044, "gfx1103"},
    {0x045, "gfx1036"},
    {0x046, "gfx1101"},
    {0x047, "gfx1102"},
};

DisasmEngine amdgpu_engine(const ElfHeader& header) {
  DisasmEngine engine{DisasmArch::Amdgcn, NameStyle::Elf};
  for (const AmdgpuGpu& gpu : AMDGCN_GPUS) {
    if (gpu.mach == (header.flags & EF_AMDGPU_MACH_MASK)) engine.cpu = gpu.name;
  }
  return engine;
}

// Hexagon: the CPU version the code is built for (0x68 for V68).
constexpr uint32_t EF_HEXAGON_MACH_MASK = 0x3ff;

// The ISA string of a RISC-V file without build attributes: the general-purpose set
// every Linux distribution builds for (I, M, A, F, D, Zicsr, Zifencei; E and its
// 16 registers where the flags say so) and, where the flags say so, compressed
// instructions and Q registers.
std::string riscv_isa_from_flags(uint32_t flags, bool is64) {
  std::string isa = is64 ? "rv64" : "rv32";
  if (flags & EF_RISCV_RVE_FLAG) {
    isa += "e2p0_m2p0_a2p0";
  } else {
    isa += "i2p0_m2p0_a2p0_f2p0_d2p0";
    if ((flags & EF_RISCV_FLOAT_ABI_MASK) == EF_RISCV_FLOAT_ABI_QUAD) isa += "_q2p0";
  }
  if (flags & EF_RISCV_RVC_FLAG) isa += "_c2p0";
  return isa + "_zicsr2p0_zifencei2p0";
}

DisasmEngine riscv_engine(const ElfHeader& header, bool is64) {
  DisasmEngine engine{is64 ? DisasmArch::RiscV64 : DisasmArch::RiscV32, NameStyle::Elf};
  engine.isa = riscv_isa_from_flags(header.flags, is64);
  return engine;
}

// "hexagonv68": LLVM's name of the version; the generic CPU when the flags name none.
DisasmEngine hexagon_engine(const ElfHeader& header) {
  DisasmEngine engine{DisasmArch::Hexagon, NameStyle::Elf};
  const uint32_t version = header.flags & EF_HEXAGON_MACH_MASK;
  // V2 to V55 are numbered 1 to 5, later versions by their hex digits.
  static constexpr const char* EARLY[] = {"", "hexagonv2", "hexagonv3", "hexagonv4", "hexagonv5", "hexagonv55"};
  if (version < std::size(EARLY)) {
    engine.cpu = EARLY[version];
  } else {
    engine.cpu = "hexagonv" + hex_digits(version);
  }
  return engine;
}

// LLVM's name of the ISA level in the flags: "mips32r2"; the arch's generic CPU for a
// level without a name.
std::string mips_cpu(uint32_t flags) {
  static constexpr const char* LEVELS[] = {"mips1",  "mips2",    "mips3",    "mips4",    "mips5",   "mips32",
                                           "mips64", "mips32r2", "mips64r2", "mips32r6", "mips64r6"};
  const uint32_t level = (flags & EF_MIPS_ARCH_MASK) >> 28;
  return level < std::size(LEVELS) ? LEVELS[level] : "";
}

// AVR: the core family the code is built for (5 for avr5, 100 the tiny cores, 101 to
// 107 the XMEGA ones).
constexpr uint32_t EF_AVR_ARCH_MASK = 0x7f;
constexpr uint32_t EF_AVR_ARCH_AVRTINY = 100;

// LLVM's name of the family, "avr5"; the engine keeps its generic CPU for a name it
// does not know.
DisasmEngine avr_engine(const ElfHeader& header) {
  DisasmEngine engine{DisasmArch::Avr, NameStyle::Elf};
  const uint32_t family = header.flags & EF_AVR_ARCH_MASK;
  if (family == 0) return engine;
  if (family < EF_AVR_ARCH_AVRTINY) {
    engine.cpu = "avr" + dec(family);
  } else {
    engine.cpu = family == EF_AVR_ARCH_AVRTINY ? "avrtiny" : "avrxmega" + dec(family - EF_AVR_ARCH_AVRTINY);
  }
  return engine;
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
    case EM_MIPS: {
      DisasmEngine engine = in_file_order(mips_arch(header.flags, is64), big_endian);
      engine.cpu = mips_cpu(header.flags);
      return engine;
    }
    case EM_PPC: return in_file_order(DisasmArch::Ppc32, big_endian);
    case EM_PPC64: return in_file_order(DisasmArch::Ppc64, big_endian);
    case EM_SPARC:
    case EM_SPARC32PLUS: return in_file_order(DisasmArch::Sparc, big_endian);
    case EM_SPARCV9: return in_file_order(DisasmArch::SparcV9, big_endian);
    case EM_S390: return in_file_order(DisasmArch::SystemZ, big_endian);
    case EM_RISCV: return riscv_engine(header, is64);
    case EM_LOONGARCH: return DisasmEngine{is64 ? DisasmArch::LoongArch64 : DisasmArch::LoongArch32, NameStyle::Elf};
    case EM_BPF: return in_file_order(DisasmArch::Bpf, big_endian);
    case EM_QDSP6: return hexagon_engine(header);
    case EM_MSP430: return DisasmEngine{DisasmArch::Msp430, NameStyle::Elf};
    case EM_AVR: return avr_engine(header);
    case EM_LANAI: return in_file_order(DisasmArch::Lanai, true);
    case EM_VE: return DisasmEngine{DisasmArch::Ve, NameStyle::Elf};
    case EM_AMDGPU: return amdgpu_engine(header);
  }
  return std::nullopt;
}

std::optional<DisasmEngine> elf_disasm_engine(const ElfView& elf) {
  auto engine = elf_disasm_engine(elf.header);
  if (engine && (engine->arch == DisasmArch::RiscV32 || engine->arch == DisasmArch::RiscV64)) {
    if (auto arch = riscv_arch_attribute(elf)) engine->isa = *arch;
  }
  return engine;
}

}  // namespace tessel
