// ELF constants and the names the printer shows for them. Every family of values is one
// list of X(identifier, value, display text) entries, so a value is written once: the
// constants below and the printer's name tables are both expanded from these lists.
// Identifiers follow <elf.h>; values it lacks get an identifier in the same style.
// List order is the printer's table order: flag names print in it, and a lookup takes
// the first entry with a value.
#pragma once

#include <cstdint>

// e_machine.
#define TESSEL_ELF_MACHINES(X) \
  X(EM_NONE, 0, "None") \
  X(EM_M32, 1, "WE32100") \
  X(EM_SPARC, 2, "Sparc") \
  X(EM_386, 3, "Intel 80386") \
  X(EM_68K, 4, "MC68000") \
  X(EM_88K, 5, "MC88000") \
  X(EM_IAMCU, 6, "EM_IAMCU") \
  X(EM_860, 7, "Intel 80860") \
  X(EM_MIPS, 8, "MIPS R3000") \
  X(EM_S370, 9, "IBM System/370") \
  X(EM_MIPS_RS3_LE, 10, "MIPS R3000 little-endian") \
  X(EM_PARISC, 15, "HPPA") \
  X(EM_VPP500, 17, "Fujitsu VPP500") \
  X(EM_SPARC32PLUS, 18, "Sparc v8+") \
  X(EM_960, 19, "Intel 80960") \
  X(EM_PPC, 20, "PowerPC") \
  X(EM_PPC64, 21, "PowerPC64") \
  X(EM_S390, 22, "IBM S/390") \
  X(EM_SPU, 23, "SPU") \
  X(EM_V800, 36, "NEC V800 series") \
  X(EM_FR20, 37, "Fujistsu FR20") \
  X(EM_RH32, 38, "TRW RH-32") \
  X(EM_RCE, 39, "Motorola RCE") \
  X(EM_ARM, 40, "ARM") \
  X(EM_SH, 42, "Hitachi SH") \
  X(EM_SPARCV9, 43, "Sparc v9") \
  X(EM_TRICORE, 44, "Siemens Tricore") \
  X(EM_ARC, 45, "ARC") \
  X(EM_H8_300, 46, "Hitachi H8/300") \
  X(EM_H8_300H, 47, "Hitachi H8/300H") \
  X(EM_H8S, 48, "Hitachi H8S") \
  X(EM_H8_500, 49, "Hitachi H8/500") \
  X(EM_IA_64, 50, "Intel IA-64") \
  X(EM_MIPS_X, 51, "Stanford MIPS-X") \
  X(EM_COLDFIRE, 52, "Motorola Coldfire") \
  X(EM_68HC12, 53, "Motorola MC68HC12 Microcontroller") \
  X(EM_MMA, 54, "Fujitsu Multimedia Accelerator") \
  X(EM_PCP, 55, "Siemens PCP") \
  X(EM_NCPU, 56, "Sony nCPU embedded RISC processor") \
  X(EM_NDR1, 57, "Denso NDR1 microprocessor") \
  X(EM_STARCORE, 58, "Motorola Star*Core processor") \
  X(EM_ME16, 59, "Toyota ME16 processor") \
  X(EM_ST100, 60, "STMicroelectronics ST100 processor") \
  X(EM_TINYJ, 61, "Advanced Logic Corp. TinyJ embedded processor") \
  X(EM_X86_64, 62, "Advanced Micro Devices X86-64") \
  X(EM_PDSP, 63, "Sony DSP processor") \
  X(EM_PDP10, 64, "Digital Equipment Corp. PDP-10") \
  X(EM_PDP11, 65, "Digital Equipment Corp. PDP-11") \
  X(EM_FX66, 66, "Siemens FX66 microcontroller") \
  X(EM_ST9PLUS, 67, "STMicroelectronics ST9+ 8/16 bit microcontroller") \
  X(EM_ST7, 68, "STMicroelectronics ST7 8-bit microcontroller") \
  X(EM_68HC16, 69, "Motorola MC68HC16 Microcontroller") \
  X(EM_68HC11, 70, "Motorola MC68HC11 Microcontroller") \
  X(EM_68HC08, 71, "Motorola MC68HC08 Microcontroller") \
  X(EM_68HC05, 72, "Motorola MC68HC05 Microcontroller") \
  X(EM_SVX, 73, "Silicon Graphics SVx") \
  X(EM_ST19, 74, "STMicroelectronics ST19 8-bit microcontroller") \
  X(EM_VAX, 75, "Digital VAX") \
  X(EM_CRIS, 76, "Axis Communications 32-bit embedded processor") \
  X(EM_JAVELIN, 77, "Infineon Technologies 32-bit embedded cpu") \
  X(EM_FIREPATH, 78, "Element 14 64-bit DSP processor") \
  X(EM_ZSP, 79, "LSI Logic's 16-bit DSP processor") \
  X(EM_MMIX, 80, "Donald Knuth's educational 64-bit processor") \
  X(EM_HUANY, 81, "Harvard Universitys's machine-independent object format") \
  X(EM_PRISM, 82, "Vitesse Prism") \
  X(EM_AVR, 83, "Atmel AVR 8-bit microcontroller") \
  X(EM_FR30, 84, "Fujitsu FR30") \
  X(EM_D10V, 85, "Mitsubishi D10V") \
  X(EM_D30V, 86, "Mitsubishi D30V") \
  X(EM_V850, 87, "NEC v850") \
  X(EM_M32R, 88, "Renesas M32R (formerly Mitsubishi M32r)") \
  X(EM_MN10300, 89, "Matsushita MN10300") \
  X(EM_MN10200, 90, "Matsushita MN10200") \
  X(EM_PJ, 91, "picoJava") \
  X(EM_OPENRISC, 92, "OpenRISC 32-bit embedded processor") \
  X(EM_ARC_COMPACT, 93, "EM_ARC_COMPACT") \
  X(EM_XTENSA, 94, "Tensilica Xtensa Processor") \
  X(EM_VIDEOCORE, 95, "Alphamosaic VideoCore processor") \
  X(EM_TMM_GPP, 96, "Thompson Multimedia General Purpose Processor") \
  X(EM_NS32K, 97, "National Semiconductor 32000 series") \
  X(EM_TPC, 98, "Tenor Network TPC processor") \
  X(EM_SNP1K, 99, "EM_SNP1K") \
  X(EM_ST200, 100, "STMicroelectronics ST200 microcontroller") \
  X(EM_IP2K, 101, "Ubicom IP2xxx 8-bit microcontrollers") \
  X(EM_MAX, 102, "MAX Processor") \
  X(EM_CR, 103, "National Semiconductor CompactRISC") \
  X(EM_F2MC16, 104, "Fujitsu F2MC16") \
  X(EM_MSP430, 105, "Texas Instruments msp430 microcontroller") \
  X(EM_BLACKFIN, 106, "Analog Devices Blackfin") \
  X(EM_SE_C33, 107, "S1C33 Family of Seiko Epson processors") \
  X(EM_SEP, 108, "Sharp embedded microprocessor") \
  X(EM_ARCA, 109, "Arca RISC microprocessor") \
  X(EM_UNICORE, 110, "Unicore") \
  X(EM_EXCESS, 111, "eXcess 16/32/64-bit configurable embedded CPU") \
  X(EM_DXP, 112, "Icera Semiconductor Inc. Deep Execution Processor") \
  X(EM_ALTERA_NIOS2, 113, "Altera Nios") \
  X(EM_CRX, 114, "National Semiconductor CRX microprocessor") \
  X(EM_XGATE, 115, "Motorola XGATE embedded processor") \
  X(EM_C166, 116, "Infineon Technologies xc16x") \
  X(EM_M16C, 117, "Renesas M16C") \
  X(EM_DSPIC30F, 118, "Microchip Technology dsPIC30F Digital Signal Controller") \
  X(EM_CE, 119, "Freescale Communication Engine RISC core") \
  X(EM_M32C, 120, "Renesas M32C") \
  X(EM_TSK3000, 131, "Altium TSK3000 core") \
  X(EM_RS08, 132, "Freescale RS08 embedded processor") \
  X(EM_SHARC, 133, "EM_SHARC") \
  X(EM_ECOG2, 134, "Cyan Technology eCOG2 microprocessor") \
  X(EM_SCORE7, 135, "SUNPLUS S+Core") \
  X(EM_DSP24, 136, "New Japan Radio (NJR) 24-bit DSP Processor") \
  X(EM_VIDEOCORE3, 137, "Broadcom VideoCore III processor") \
  X(EM_LATTICEMICO32, 138, "Lattice Mico32") \
  X(EM_SE_C17, 139, "Seiko Epson C17 family") \
  X(EM_TI_C6000, 140, "Texas Instruments TMS320C6000 DSP family") \
  X(EM_TI_C2000, 141, "Texas Instruments TMS320C2000 DSP family") \
  X(EM_TI_C5500, 142, "Texas Instruments TMS320C55x DSP family") \
  X(EM_MMDSP_PLUS, 160, "STMicroelectronics 64bit VLIW Data Signal Processor") \
  X(EM_CYPRESS_M8C, 161, "Cypress M8C microprocessor") \
  X(EM_R32C, 162, "Renesas R32C series microprocessors") \
  X(EM_TRIMEDIA, 163, "NXP Semiconductors TriMedia architecture family") \
  X(EM_QDSP6, 164, "Qualcomm Hexagon") \
  X(EM_8051, 165, "Intel 8051 and variants") \
  X(EM_STXP7X, 166, "STMicroelectronics STxP7x family") \
  X(EM_NDS32, 167, "Andes Technology compact code size embedded RISC processor family") \
  X(EM_ECOG1X, 168, "Cyan Technology eCOG1X family") \
  X(EM_MAXQ30, 169, "Dallas Semiconductor MAXQ30 Core microcontrollers") \
  X(EM_XIMO16, 170, "New Japan Radio (NJR) 16-bit DSP Processor") \
  X(EM_MANIK, 171, "M2000 Reconfigurable RISC Microprocessor") \
  X(EM_CRAYNV2, 172, "Cray Inc. NV2 vector architecture") \
  X(EM_RX, 173, "Renesas RX") \
  X(EM_METAG, 174, "Imagination Technologies Meta processor architecture") \
  X(EM_MCST_ELBRUS, 175, "MCST Elbrus general purpose hardware architecture") \
  X(EM_ECOG16, 176, "Cyan Technology eCOG16 family") \
  X(EM_CR16, 177, "National Semiconductor CompactRISC 16-bit processor") \
  X(EM_ETPU, 178, "Freescale Extended Time Processing Unit") \
  X(EM_SLE9X, 179, "Infineon Technologies SLE9X core") \
  X(EM_L10M, 180, "EM_L10M") \
  X(EM_K10M, 181, "EM_K10M") \
  X(EM_AARCH64, 183, "AArch64") \
  X(EM_AVR32, 185, "Atmel Corporation 32-bit microprocessor family") \
  X(EM_STM8, 186, "STMicroeletronics STM8 8-bit microcontroller") \
  X(EM_TILE64, 187, "Tilera TILE64 multicore architecture family") \
  X(EM_TILEPRO, 188, "Tilera TILEPro multicore architecture family") \
  X(EM_MICROBLAZE, 189, "Xilinx MicroBlaze 32-bit RISC soft processor core") \
  X(EM_CUDA, 190, "NVIDIA CUDA architecture") \
  X(EM_TILEGX, 191, "Tilera TILE-Gx multicore architecture family") \
  X(EM_CLOUDSHIELD, 192, "EM_CLOUDSHIELD") \
  X(EM_COREA_1ST, 193, "EM_COREA_1ST") \
  X(EM_COREA_2ND, 194, "EM_COREA_2ND") \
  X(EM_ARCV2, 195, "EM_ARC_COMPACT2") \
  X(EM_OPEN8, 196, "EM_OPEN8") \
  X(EM_RL78, 197, "Renesas RL78") \
  X(EM_VIDEOCORE5, 198, "Broadcom VideoCore V processor") \
  X(EM_78KOR, 199, "EM_78KOR") \
  X(EM_56800EX, 200, "EM_56800EX") \
  X(EM_AMDGPU, 224, "EM_AMDGPU") \
  X(EM_RISCV, 243, "RISC-V") \
  X(EM_LANAI, 244, "EM_LANAI") \
  X(EM_BPF, 247, "EM_BPF") \
  X(EM_VE, 251, "NEC SX-Aurora Vector Engine") \
  X(EM_LOONGARCH, 258, "LoongArch") \
  X(EM_ALPHA, 0x9026, "EM_ALPHA")

// e_type.
#define TESSEL_ELF_FILE_TYPES(X) \
  X(ET_NONE, 0, "NONE (none)") \
  X(ET_REL, 1, "REL (Relocatable file)") \
  X(ET_EXEC, 2, "EXEC (Executable file)") \
  X(ET_DYN, 3, "DYN (Shared object file)") \
  X(ET_CORE, 4, "CORE (Core file)")

// e_ident[EI_CLASS].
#define TESSEL_ELF_CLASSES(X) \
  X(ELFCLASSNONE, 0, "none") \
  X(ELFCLASS32, 1, "ELF32") \
  X(ELFCLASS64, 2, "ELF64")

// e_ident[EI_DATA].
#define TESSEL_ELF_DATA_ENCODINGS(X) \
  X(ELFDATANONE, 0, "none") \
  X(ELFDATA2LSB, 1, "2's complement, little endian") \
  X(ELFDATA2MSB, 2, "2's complement, big endian")

// e_ident[EI_OSABI] below 64, the same for every machine.
#define TESSEL_ELF_OS_ABIS(X) \
  X(ELFOSABI_SYSV, 0, "UNIX - System V") \
  X(ELFOSABI_HPUX, 1, "UNIX - HP-UX") \
  X(ELFOSABI_NETBSD, 2, "UNIX - NetBSD") \
  X(ELFOSABI_GNU, 3, "UNIX - GNU") \
  X(ELFOSABI_HURD, 4, "GNU/Hurd") \
  X(ELFOSABI_SOLARIS, 6, "UNIX - Solaris") \
  X(ELFOSABI_AIX, 7, "UNIX - AIX") \
  X(ELFOSABI_IRIX, 8, "UNIX - IRIX") \
  X(ELFOSABI_FREEBSD, 9, "UNIX - FreeBSD") \
  X(ELFOSABI_TRU64, 10, "UNIX - TRU64") \
  X(ELFOSABI_MODESTO, 11, "Novell - Modesto") \
  X(ELFOSABI_OPENBSD, 12, "UNIX - OpenBSD") \
  X(ELFOSABI_OPENVMS, 13, "VMS - OpenVMS") \
  X(ELFOSABI_NSK, 14, "HP - Non-Stop Kernel") \
  X(ELFOSABI_AROS, 15, "AROS") \
  X(ELFOSABI_FENIXOS, 16, "FenixOS") \
  X(ELFOSABI_CLOUDABI, 17, "CloudABI") \
  X(ELFOSABI_CUDA, 51, "CUDA")

// e_ident[EI_OSABI] from 64 on, named per machine; the lists share values.
#define TESSEL_ELF_ARM_OS_ABIS(X) \
  X(ELFOSABI_ARM_FDPIC, 65, "ARM FDPIC") \
  X(ELFOSABI_ARM, 97, "ARM")

// Kept apart from the ARM and AMDGPU lists because the numbers collide: EI_OSABI 65 is Linux C6000
// here, ARM FDPIC in the list above and AMDGPU - PAL in the one below. The byte alone therefore
// can't select a name, and e_machine (here EM_TI_C6000, 140) has to choose the list first. Joined
// into one table, the lists would still compile, but a lookup that takes the first entry with a
// value would give one machine's text to files of another. The identifiers differ although values
// repeat, so the constants can coexist; two of them with the value 65 can't both label cases of
// one switch.
#define TESSEL_ELF_C6000_OS_ABIS(X) \
  X(ELFOSABI_C6000_ELFABI, 64, "Bare-metal C6000") \
  X(ELFOSABI_C6000_LINUX, 65, "Linux C6000")

// These values have their meaning only with EM_AMDGPU (224) in e_machine: 64 is also Bare-metal
// C6000, and 65 is in both lists above, while 66 is in no other OS ABI list here. A GPU name put
// into TESSEL_ELF_OS_ABIS instead would apply to files of all machines. The constants are expanded
// as uint8_t, the width of one e_ident byte, so an entry can go up to 255. The last entry has no
// trailing backslash, since that would join the next source line to the macro; an entry appended
// at the end needs a backslash added to the one before it.
#define TESSEL_ELF_AMDGPU_OS_ABIS(X) \
  X(ELFOSABI_AMDGPU_HSA, 64, "AMDGPU - HSA") \
  X(ELFOSABI_AMDGPU_PAL, 65, "AMDGPU - PAL") \
  X(ELFOSABI_AMDGPU_MESA3D, 66, "AMDGPU - MESA3D")

// p_type.
#define TESSEL_ELF_PROGRAM_HEADER_TYPES(X) \
  X(PT_NULL, 0, "NULL") \
  X(PT_LOAD, 1, "LOAD") \
  X(PT_DYNAMIC, 2, "DYNAMIC") \
  X(PT_INTERP, 3, "INTERP") \
  X(PT_NOTE, 4, "NOTE") \
  X(PT_SHLIB, 5, "SHLIB") \
  X(PT_PHDR, 6, "PHDR") \
  X(PT_TLS, 7, "TLS") \
  X(PT_LOOS, 0x60000000, "LOOS") \
  X(PT_GNU_EH_FRAME, 0x6474e550, "GNU_EH_FRAME") \
  X(PT_GNU_STACK, 0x6474e551, "GNU_STACK") \
  X(PT_GNU_RELRO, 0x6474e552, "GNU_RELRO") \
  X(PT_GNU_PROPERTY, 0x6474e553, "GNU_PROPERTY") \
  X(PT_GNU_SFRAME, 0x6474e554, "GNU_SFRAME") \
  X(PT_SUNW_UNWIND, 0x6464e550, "SUNW_UNWIND") \
  X(PT_PAX_FLAGS, 0x65041580, "PAX_FLAGS") \
  X(PT_OPENBSD_MUTABLE, 0x65a3dbe5, "OPENBSD_MUTABLE") \
  X(PT_OPENBSD_RANDOMIZE, 0x65a3dbe6, "OPENBSD_RANDOMIZE") \
  X(PT_OPENBSD_WXNEEDED, 0x65a3dbe7, "OPENBSD_WXNEEDED") \
  X(PT_OPENBSD_NOBTCFI, 0x65a3dbe8, "OPENBSD_NOBTCFI") \
  X(PT_OPENBSD_SYSCALLS, 0x65a3dbe9, "OPENBSD_SYSCALLS") \
  X(PT_OPENBSD_BOOTDATA, 0x65a41be6, "OPENBSD_BOOTDATA") \
  X(PT_HIOS, 0x6fffffff, "HIOS") \
  X(PT_LOPROC, 0x70000000, "LOPROC") \
  X(PT_HIPROC, 0x7fffffff, "HIPROC")

// p_flags, in the order their letters are shown.
#define TESSEL_ELF_PROGRAM_HEADER_FLAGS(X) \
  X(PF_R, 0x4, "R") \
  X(PF_W, 0x2, "W") \
  X(PF_X, 0x1, "X")

// sh_type, the same for every machine.
#define TESSEL_ELF_SECTION_TYPES(X) \
  X(SHT_NULL, 0, "SHT_NULL") \
  X(SHT_PROGBITS, 1, "SHT_PROGBITS") \
  X(SHT_SYMTAB, 2, "SHT_SYMTAB") \
  X(SHT_STRTAB, 3, "SHT_STRTAB") \
  X(SHT_RELA, 4, "SHT_RELA") \
  X(SHT_HASH, 5, "SHT_HASH") \
  X(SHT_DYNAMIC, 6, "SHT_DYNAMIC") \
  X(SHT_NOTE, 7, "SHT_NOTE") \
  X(SHT_NOBITS, 8, "SHT_NOBITS") \
  X(SHT_REL, 9, "SHT_REL") \
  X(SHT_SHLIB, 10, "SHT_SHLIB") \
  X(SHT_DYNSYM, 11, "SHT_DYNSYM") \
  X(SHT_INIT_ARRAY, 14, "SHT_INIT_ARRAY") \
  X(SHT_FINI_ARRAY, 15, "SHT_FINI_ARRAY") \
  X(SHT_PREINIT_ARRAY, 16, "SHT_PREINIT_ARRAY") \
  X(SHT_GROUP, 17, "SHT_GROUP") \
  X(SHT_SYMTAB_SHNDX, 18, "SHT_SYMTAB_SHNDX") \
  X(SHT_RELR, 19, "SHT_RELR") \
  X(SHT_LOOS, 0x60000000, "SHT_LOOS") \
  X(SHT_ANDROID_REL, 0x60000001, "SHT_ANDROID_REL") \
  X(SHT_ANDROID_RELA, 0x60000002, "SHT_ANDROID_RELA") \
  X(SHT_LLVM_ODRTAB, 0x6fff4c00, "SHT_LLVM_ODRTAB") \
  X(SHT_LLVM_LINKER_OPTIONS, 0x6fff4c01, "SHT_LLVM_LINKER_OPTIONS") \
  X(SHT_LLVM_ADDRSIG, 0x6fff4c03, "SHT_LLVM_ADDRSIG") \
  X(SHT_LLVM_DEPENDENT_LIBRARIES, 0x6fff4c04, "SHT_LLVM_DEPENDENT_LIBRARIES") \
  X(SHT_LLVM_SYMPART, 0x6fff4c05, "SHT_LLVM_SYMPART") \
  X(SHT_LLVM_PART_EHDR, 0x6fff4c06, "SHT_LLVM_PART_EHDR") \
  X(SHT_LLVM_PART_PHDR, 0x6fff4c07, "SHT_LLVM_PART_PHDR") \
  X(SHT_LLVM_BB_ADDR_MAP_V0, 0x6fff4c08, "SHT_LLVM_BB_ADDR_MAP_V0") \
  X(SHT_LLVM_CALL_GRAPH_PROFILE, 0x6fff4c09, "SHT_LLVM_CALL_GRAPH_PROFILE") \
  X(SHT_LLVM_BB_ADDR_MAP, 0x6fff4c0a, "SHT_LLVM_BB_ADDR_MAP") \
  X(SHT_LLVM_OFFLOADING, 0x6fff4c0b, "SHT_LLVM_OFFLOADING") \
  X(SHT_LLVM_LTO, 0x6fff4c0c, "SHT_LLVM_LTO") \
  X(SHT_ANDROID_RELR, 0x6fffff00, "SHT_ANDROID_RELR") \
  X(SHT_GNU_ATTRIBUTES, 0x6ffffff5, "SHT_GNU_ATTRIBUTES") \
  X(SHT_GNU_HASH, 0x6ffffff6, "SHT_GNU_HASH") \
  X(SHT_GNU_LIBLIST, 0x6ffffff7, "SHT_GNU_LIBLIST") \
  X(SHT_CHECKSUM, 0x6ffffff8, "SHT_CHECKSUM") \
  X(SHT_LOSUNW, 0x6ffffffa, "SHT_LOSUNW") \
  X(SHT_SUNW_COMDAT, 0x6ffffffb, "SHT_SUNW_COMDAT") \
  X(SHT_SUNW_syminfo, 0x6ffffffc, "SHT_SUNW_syminfo") \
  X(SHT_GNU_verdef, 0x6ffffffd, "SHT_GNU_VERDEF") \
  X(SHT_GNU_verneed, 0x6ffffffe, "SHT_GNU_VERNEED") \
  X(SHT_GNU_versym, 0x6fffffff, "SHT_GNU_VERSYM") \
  X(SHT_LOPROC, 0x70000000, "SHT_LOPROC") \
  X(SHT_HIPROC, 0x7fffffff, "SHT_HIPROC") \
  X(SHT_LOUSER, 0x80000000, "SHT_LOUSER") \
  X(SHT_HIUSER, 0x8fffffff, "SHT_HIUSER")

// p_type values of the processor range (PT_LOPROC to PT_HIPROC) that only files of one
// machine name; they take precedence over the range's bounds there.
#define TESSEL_ELF_ARM_PROGRAM_HEADER_TYPES(X) \
  X(PT_ARM_ARCHEXT, 0x70000000, "ARM_ARCHEXT") \
  X(PT_ARM_EXIDX, 0x70000001, "ARM_EXIDX")

// Each value here has a second meaning elsewhere: a p_type of 0x70000003 is MIPS_ABIFLAGS in a
// MIPS file and RISCV_ATTRIBUTES in a RISC-V file. For 0x70000000 the order of lookups matters
// too: this list has to be asked before TESSEL_ELF_PROGRAM_HEADER_TYPES, whose PT_LOPROC has the
// same value and would yield LOPROC. The other three values have no entry in the general list, so
// without this one they have no name at all. MIPS has two e_machine values in the machine list,
// EM_MIPS (8) and EM_MIPS_RS3_LE (10), and a check for one doesn't cover the other.
#define TESSEL_ELF_MIPS_PROGRAM_HEADER_TYPES(X) \
  X(PT_MIPS_REGINFO, 0x70000000, "MIPS_REGINFO") \
  X(PT_MIPS_RTPROC, 0x70000001, "MIPS_RTPROC") \
  X(PT_MIPS_OPTIONS, 0x70000002, "MIPS_OPTIONS") \
  X(PT_MIPS_ABIFLAGS, 0x70000003, "MIPS_ABIFLAGS")

// The same number, 0x70000002, is MIPS_OPTIONS in the list above, so the machine has to be known
// before the value is named. It lies inside the processor range but equals neither bound, so the
// general list has no competing entry for it. For an AArch64 file, 0x70000000 is named only by the
// general list, as LOPROC, and 0x70000001 is in neither list. Even a single entry keeps the
// X(identifier, value, text) form, so one macro can turn the list into constants and another into
// table rows, and a further type can be added without touching either macro.
#define TESSEL_ELF_AARCH64_PROGRAM_HEADER_TYPES(X) \
  X(PT_AARCH64_MEMTAG_MTE, 0x70000002, "AARCH64_MEMTAG_MTE")

// The value 0x70000003 is shared with PT_MIPS_ABIFLAGS, and EM_RISCV (243) tells the two apart.
// Section types reuse the same processor range, but they are a separate number space: 0x70000001
// is ARM_EXIDX as a p_type and SHT_X86_64_UNWIND as an sh_type. A p_type must therefore be looked
// up in the program header lists only. The texts also differ in form: those of program headers
// drop the PT_ prefix, as in RISCV_ATTRIBUTES, while those of section types keep SHT_. A new entry
// here has to follow the first form to match the rest of the column.
#define TESSEL_ELF_RISCV_PROGRAM_HEADER_TYPES(X) \
  X(PT_RISCV_ATTRIBUTES, 0x70000003, "RISCV_ATTRIBUTES")

// sh_type values that only one machine names (checked against e_machine by the printer).
#define TESSEL_ELF_X86_64_SECTION_TYPES(X) \
  X(SHT_X86_64_UNWIND, 0x70000001, "SHT_X86_64_UNWIND")

// sh_flags, taken in this order; a name claims every bit of its mask, so the single-bit
// names inside SHF_MASKOS and SHF_MASKPROC (SHF_GNU_RETAIN, SHF_EXCLUDE ...) would never
// get a bit of their own and are not listed.
#define TESSEL_ELF_SECTION_FLAGS(X) \
  X(SHF_WRITE, 0x1, "SHF_WRITE") \
  X(SHF_ALLOC, 0x2, "SHF_ALLOC") \
  X(SHF_EXECINSTR, 0x4, "SHF_EXECINSTR") \
  X(SHF_MERGE, 0x10, "SHF_MERGE") \
  X(SHF_STRINGS, 0x20, "SHF_STRINGS") \
  X(SHF_INFO_LINK, 0x40, "SHF_INFO_LINK") \
  X(SHF_LINK_ORDER, 0x80, "SHF_LINK_ORDER") \
  X(SHF_OS_NONCONFORMING, 0x100, "SHF_OS_NONCONFORMING") \
  X(SHF_GROUP, 0x200, "SHF_GROUP") \
  X(SHF_TLS, 0x400, "SHF_TLS") \
  X(SHF_COMPRESSED, 0x800, "SHF_COMPRESSED") \
  X(SHF_MASKOS, 0x0ff00000, "SHF_MASKOS") \
  X(SHF_MASKPROC, 0xf0000000, "SHF_MASKPROC")

// ch_type of a compression header (Elf32_Chdr, Elf64_Chdr).
#define TESSEL_ELF_COMPRESSION_TYPES(X) \
  X(ELFCOMPRESS_ZLIB, 1, "ELFCOMPRESS_ZLIB") \
  X(ELFCOMPRESS_ZSTD, 2, "ELFCOMPRESS_ZSTD")

// The low four bits of st_info.
#define TESSEL_ELF_SYMBOL_TYPES(X) \
  X(STT_NOTYPE, 0, "NOTYPE") \
  X(STT_OBJECT, 1, "OBJECT") \
  X(STT_FUNC, 2, "FUNC") \
  X(STT_SECTION, 3, "SECTION") \
  X(STT_FILE, 4, "FILE") \
  X(STT_COMMON, 5, "COMMON") \
  X(STT_TLS, 6, "TLS") \
  X(STT_GNU_IFUNC, 10, "GNU_IFUNC") \
  X(STT_HIOS, 12, "HIOS") \
  X(STT_LOPROC, 13, "LOPROC") \
  X(STT_HIPROC, 15, "HIPROC")

// The high four bits of st_info.
#define TESSEL_ELF_SYMBOL_BINDINGS(X) \
  X(STB_LOCAL, 0, "LOCAL") \
  X(STB_GLOBAL, 1, "GLOBAL") \
  X(STB_WEAK, 2, "WEAK") \
  X(STB_GNU_UNIQUE, 10, "GNU_UNIQUE") \
  X(STB_HIOS, 12, "HIOS") \
  X(STB_LOPROC, 13, "LOPROC") \
  X(STB_HIPROC, 15, "HIPROC")

// Special section indexes, with the text the symbol table's Ndx column shows for them.
#define TESSEL_ELF_SPECIAL_SECTION_INDEXES(X) \
  X(SHN_UNDEF, 0, "UND") \
  X(SHN_ABS, 0xfff1, "ABS") \
  X(SHN_COMMON, 0xfff2, "COM")

// Bounds of the reserved section indexes. They have no text: the Ndx column shows
// every index without one in decimal.
#define TESSEL_ELF_SECTION_INDEX_LIMITS(X) \
  X(SHN_LORESERVE, 0xff00, "") \
  X(SHN_XINDEX, 0xffff, "")

namespace tessel {

// Each constant has the width of the field it is compared with; the braces make a value
// too wide for that field a compile error.
#define TESSEL_ELF_U8(id, value, text) inline constexpr uint8_t id{value};
// For the 16-bit fields e_machine and e_type and for section indexes as a symbol stores them. The
// widest values need all 16 bits: EM_ALPHA is 0x9026 and SHN_XINDEX is 0xffff, the largest value
// that fits, so an entry of 0x10000 would stop the build. EM_LOONGARCH (258) shows why the 8-bit
// macro won't do for machines. The text argument is accepted but not used, because the lists pass
// three arguments to whatever macro expands them. In arithmetic a uint16_t is promoted to int, so
// SHN_LORESERVE - 1 is the int 0xfeff, not a 16-bit value.
#define TESSEL_ELF_U16(id, value, text) inline constexpr uint16_t id{value};
// For p_type, p_flags, sh_type and ch_type, which are 32 bits wide in both ELF32 and ELF64 files,
// so one constant serves both classes. The type has to be unsigned: SHT_LOUSER (0x80000000) and
// SHT_HIUSER (0x8fffffff) have the top bit set, and the braces would reject them for an int32_t.
// Being unsigned also keeps range tests in numeric order, with SHT_HIPROC (0x7fffffff) directly
// below SHT_LOUSER; as signed numbers the user range would sort below zero.
#define TESSEL_ELF_U32(id, value, text) inline constexpr uint32_t id{value};
// Used for sh_flags alone, which has 32 bits in ELF32 and 64 bits in ELF64. The full width matters
// when a mask is inverted to clear bits. With flags 0x100000001, flags & ~SHF_WRITE leaves
// 0x100000000, so the unnamed high bit survives. Were SHF_WRITE a uint32_t, ~SHF_WRITE would be
// 0xfffffffe, widened with zeros, and the result would be 0: bit 32 would vanish unnoticed.
// SHF_MASKPROC (0xf0000000) covers bits 28 to 31 only, so bits from 32 up belong to no name in the
// list.
#define TESSEL_ELF_U64(id, value, text) inline constexpr uint64_t id{value};

// Each line passes a macro's name to a list, which applies it to its entries: X(EM_386, 3, "Intel
// 80386") becomes inline constexpr uint16_t EM_386{3}; with the semicolon supplied by the macro. A
// new list needs its own line here, or its identifiers don't exist as constants. Equal values are
// fine across lists, but a repeated identifier is a redefinition. Including <elf.h> before this
// header breaks these lines, since its macros would replace the identifiers with numbers. The
// width macros are undefined below, while the lists stay defined for other files to expand.
TESSEL_ELF_MACHINES(TESSEL_ELF_U16)
TESSEL_ELF_FILE_TYPES(TESSEL_ELF_U16)
TESSEL_ELF_CLASSES(TESSEL_ELF_U8)
TESSEL_ELF_DATA_ENCODINGS(TESSEL_ELF_U8)
TESSEL_ELF_OS_ABIS(TESSEL_ELF_U8)
TESSEL_ELF_ARM_OS_ABIS(TESSEL_ELF_U8)
TESSEL_ELF_C6000_OS_ABIS(TESSEL_ELF_U8)
TESSEL_ELF_AMDGPU_OS_ABIS(TESSEL_ELF_U8)
TESSEL_ELF_PROGRAM_HEADER_TYPES(TESSEL_ELF_U32)
TESSEL_ELF_PROGRAM_HEADER_FLAGS(TESSEL_ELF_U32)
TESSEL_ELF_ARM_PROGRAM_HEADER_TYPES(TESSEL_ELF_U32)
TESSEL_ELF_MIPS_PROGRAM_HEADER_TYPES(TESSEL_ELF_U32)
TESSEL_ELF_AARCH64_PROGRAM_HEADER_TYPES(TESSEL_ELF_U32)
TESSEL_ELF_RISCV_PROGRAM_HEADER_TYPES(TESSEL_ELF_U32)
TESSEL_ELF_SECTION_TYPES(TESSEL_ELF_U32)
TESSEL_ELF_X86_64_SECTION_TYPES(TESSEL_ELF_U32)
TESSEL_ELF_SECTION_FLAGS(TESSEL_ELF_U64)
TESSEL_ELF_COMPRESSION_TYPES(TESSEL_ELF_U32)
TESSEL_ELF_SYMBOL_TYPES(TESSEL_ELF_U8)
TESSEL_ELF_SYMBOL_BINDINGS(TESSEL_ELF_U8)
TESSEL_ELF_SPECIAL_SECTION_INDEXES(TESSEL_ELF_U16)
TESSEL_ELF_SECTION_INDEX_LIMITS(TESSEL_ELF_U16)

#undef TESSEL_ELF_U8
#undef TESSEL_ELF_U16
#undef TESSEL_ELF_U32
#undef TESSEL_ELF_U64

}  // namespace tessel
