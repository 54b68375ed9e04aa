/*
 * Turns parsed ELF headers and symbol tables into text. Numbers become names through NamedValue
 * tables, and values without a name are reported to the caller's UnsupportedItems. The program and
 * section header renderers take a `human` switch: the named form looks values up and records, the
 * raw form prints plain numbers and records nothing. For symbol tables the two jobs are separate:
 * record_symbol_table_unsupported walks the symbols for unnamed values, while append_symbol_table
 * only writes to a Sink. A caller needing both makes both calls or uses render_symbol_table.
 */
#include "elf_render/elf_printer.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/named_values.hpp"
#include "base/text.hpp"

namespace tessel {

namespace {

// ---- File header ----

constexpr NamedValue MACHINE_NAMES[] = {
    {0, "None"},
    {1, "WE32100"},
    {2, "Sparc"},
    {3, "Intel 80386"},
    {4, "MC68000"},
    {5, "MC88000"},
    {6, "EM_IAMCU"},
    {7, "Intel 80860"},
    {8, "MIPS R3000"},
    {9, "IBM System/370"},
    {10, "MIPS R3000 little-endian"},
    {15, "HPPA"},
    {17, "Fujitsu VPP500"},
    {18, "Sparc v8+"},
    {19, "Intel 80960"},
    {20, "PowerPC"},
    {21, "PowerPC64"},
    {22, "IBM S/390"},
    {23, "SPU"},
    {36, "NEC V800 series"},
    {37, "Fujistsu FR20"},
    {38, "TRW RH-32"},
    {39, "Motorola RCE"},
    {40, "ARM"},
    {42, "Hitachi SH"},
    {43, "Sparc v9"},
    {44, "Siemens Tricore"},
    {45, "ARC"},
    {46, "Hitachi H8/300"},
    {47, "Hitachi H8/300H"},
    {48, "Hitachi H8S"},
    {49, "Hitachi H8/500"},
    {50, "Intel IA-64"},
    {51, "Stanford MIPS-X"},
    {52, "Motorola Coldfire"},
    {53, "Motorola MC68HC12 Microcontroller"},
    {54, "Fujitsu Multimedia Accelerator"},
    {55, "Siemens PCP"},
    {56, "Sony nCPU embedded RISC processor"},
    {57, "Denso NDR1 microprocesspr"},
    {58, "Motorola Star*Core processor"},
    {59, "Toyota ME16 processor"},
    {60, "STMicroelectronics ST100 processor"},
    {61, "Advanced Logic Corp. TinyJ embedded processor"},
    {62, "Advanced Micro Devices X86-64"},
    {63, "Sony DSP processor"},
    {64, "Digital Equipment Corp. PDP-10"},
    {65, "Digital Equipment Corp. PDP-11"},
    {66, "Siemens FX66 microcontroller"},
    {67, "STMicroelectronics ST9+ 8/16 bit microcontroller"},
    {68, "STMicroelectronics ST7 8-bit microcontroller"},
    {69, "Motorola MC68HC16 Microcontroller"},
    {70, "Motorola MC68HC11 Microcontroller"},
    {71, "Motorola MC68HC08 Microcontroller"},
    {72, "Motorola MC68HC05 Microcontroller"},
    {73, "Silicon Graphics SVx"},
    {74, "STMicroelectronics ST19 8-bit microcontroller"},
    {75, "Digital VAX"},
    {76, "Axis Communications 32-bit embedded processor"},
    {77, "Infineon Technologies 32-bit embedded cpu"},
    {78, "Element 14 64-bit DSP processor"},
    {79, "LSI Logic's 16-bit DSP processor"},
    {80, "Donald Knuth's educational 64-bit processor"},
    {81, "Harvard Universitys's machine-independent object format"},
    {82, "Vitesse Prism"},
    {83, "Atmel AVR 8-bit microcontroller"},
    {84, "Fujitsu FR30"},
    {85, "Mitsubishi D10V"},
    {86, "Mitsubishi D30V"},
    {87, "NEC v850"},
    {88, "Renesas M32R (formerly Mitsubishi M32r)"},
    {89, "Matsushita MN10300"},
    {90, "Matsushita MN10200"},
    {91, "picoJava"},
    {92, "OpenRISC 32-bit embedded processor"},
    {93, "EM_ARC_COMPACT"},
    {94, "Tensilica Xtensa Processor"},
    {95, "Alphamosaic VideoCore processor"},
    {96, "Thompson Multimedia General Purpose Processor"},
    {97, "National Semiconductor 32000 series"},
    {98, "Tenor Network TPC processor"},
    {99, "EM_SNP1K"},
    {100, "STMicroelectronics ST200 microcontroller"},
    {101, "Ubicom IP2xxx 8-bit microcontrollers"},
    {102, "MAX Processor"},
    {103, "National Semiconductor CompactRISC"},
    {104, "Fujitsu F2MC16"},
    {105, "Texas Instruments msp430 microcontroller"},
    {106, "Analog Devices Blackfin"},
    {107, "S1C33 Family of Seiko Epson processors"},
    {108, "Sharp embedded microprocessor"},
    {109, "Arca RISC microprocessor"},
    {110, "Unicore"},
    {111, "eXcess 16/32/64-bit configurable embedded CPU"},
    {112, "Icera Semiconductor Inc. Deep Execution Processor"},
    {113, "Altera Nios"},
    {114, "National Semiconductor CRX microprocessor"},
    {115, "Motorola XGATE embedded processor"},
    {116, "Infineon Technologies xc16x"},
    {117, "Renesas M16C"},
    {118, "Microchip Technology dsPIC30F Digital Signal Controller"},
    {119, "Freescale Communication Engine RISC core"},
    {120, "Renesas M32C"},
    {131, "Altium TSK3000 core"},
    {132, "Freescale RS08 embedded processor"},
    {133, "EM_SHARC"},
    {134, "Cyan Technology eCOG2 microprocessor"},
    {135, "SUNPLUS S+Core"},
    {136, "New Japan Radio (NJR) 24-bit DSP Processor"},
    {137, "Broadcom VideoCore III processor"},
    {138, "Lattice Mico32"},
    {139, "Seiko Epson C17 family"},
    {140, "Texas Instruments TMS320C6000 DSP family"},
    {141, "Texas Instruments TMS320C2000 DSP family"},
    {142, "Texas Instruments TMS320C55x DSP family"},
    {160, "STMicroelectronics 64bit VLIW Data Signal Processor"},
    {161, "Cypress M8C microprocessor"},
    {162, "Renesas R32C series microprocessors"},
    {163, "NXP Semiconductors TriMedia architecture family"},
    {164, "Qualcomm Hexagon"},
    {165, "Intel 8051 and variants"},
    {166, "STMicroelectronics STxP7x family"},
    {167, "Andes Technology compact code size embedded RISC processor family"},
    {168, "Cyan Technology eCOG1X family"},
    {169, "Dallas Semiconductor MAXQ30 Core microcontrollers"},
    {170, "New Japan Radio (NJR) 16-bit DSP Processor"},
    {171, "M2000 Reconfigurable RISC Microprocessor"},
    {172, "Cray Inc. NV2 vector architecture"},
    {173, "Renesas RX"},
    {174, "Imagination Technologies Meta processor architecture"},
    {175, "MCST Elbrus general purpose hardware architecture"},
    {176, "Cyan Technology eCOG16 family"},
    {177, "National Semiconductor CompactRISC 16-bit processor"},
    {178, "Freescale Extended Time Processing Unit"},
    {179, "Infineon Technologies SLE9X core"},
    {180, "EM_L10M"},
    {181, "EM_K10M"},
    {183, "AArch64"},
    {185, "Atmel Corporation 32-bit microprocessor family"},
    {186, "STMicroeletronics STM8 8-bit microcontroller"},
    {187, "Tilera TILE64 multicore architecture family"},
    {188, "Tilera TILEPro multicore architecture family"},
    {189, "Xilinx MicroBlaze 32-bit RISC soft processor core"},
    {190, "NVIDIA CUDA architecture"},
    {191, "Tilera TILE-Gx multicore architecture family"},
    {192, "EM_CLOUDSHIELD"},
    {193, "EM_COREA_1ST"},
    {194, "EM_COREA_2ND"},
    {195, "EM_ARC_COMPACT2"},
    {196, "EM_OPEN8"},
    {197, "Renesas RL78"},
    {198, "Broadcom VideoCore V processor"},
    {199, "EM_78KOR"},
    {200, "EM_56800EX"},
    {224, "EM_AMDGPU"},
    {243, "RISC-V"},
    {244, "EM_LANAI"},
    {247, "EM_BPF"},
    {251, "NEC SX-Aurora Vector Engine"},
    {258, "LoongArch"},
    {36902, "EM_ALPHA"},
};

constexpr NamedValue CLASS_NAMES[] = {{0, "none"}, {1, "ELF32"}, {2, "ELF64"}};

constexpr NamedValue DATA_NAMES[] = {
    {0, "none"}, {1, "2's complement, little endian"}, {2, "2's complement, big endian"}};

// Consulted only for values below 64. A gap such as 5 prints as "Unknown" and is recorded.
constexpr NamedValue OS_ABI_NAMES[] = {
    {0, "UNIX - System V"},
    {1, "UNIX - HP-UX"},
    {2, "UNIX - NetBSD"},
    {3, "UNIX - GNU"},
    {4, "GNU/Hurd"},
    {6, "UNIX - Solaris"},
    {7, "UNIX - AIX"},
    {8, "UNIX - IRIX"},
    {9, "UNIX - FreeBSD"},
    {10, "UNIX - TRU64"},
    {11, "Novell - Modesto"},
    {12, "UNIX - OpenBSD"},
    {13, "VMS - OpenVMS"},
    {14, "HP - Non-Stop Kernel"},
    {15, "AROS"},
    {16, "FenixOS"},
    {17, "CloudABI"},
    {51, "CUDA"},
};

// The machines with an OS/ABI table of their own. The numbers are e_machine values and agree with
// the entries 40, 140 and 224 in MACHINE_NAMES.
constexpr uint16_t EM_ARM = 40;
constexpr uint16_t EM_TI_C6000 = 140;
constexpr uint16_t EM_AMDGPU = 224;

// These tables cannot be merged, since the same byte differs by machine: 65 is "ARM FDPIC" here,
// "Linux C6000" for the C6000 and "AMDGPU - PAL" for AMDGPU.
constexpr NamedValue ARM_OS_ABI_NAMES[] = {{65, "ARM FDPIC"}, {97, "ARM"}};
constexpr NamedValue TI_C6000_OS_ABI_NAMES[] = {{64, "Bare-metal C6000"}, {65, "Linux C6000"}};
constexpr NamedValue AMDGPU_OS_ABI_NAMES[] = {
    {64, "AMDGPU - HSA"}, {65, "AMDGPU - PAL"}, {66, "AMDGPU - MESA3D"}};

// Holds just the exact values; the OS and processor ranges are handled in elf_type_text.
constexpr NamedValue FILE_TYPE_NAMES[] = {
    {0, "NONE (none)"},
    {1, "REL (Relocatable file)"},
    {2, "EXEC (Executable file)"},
    {3, "DYN (Shared object file)"},
    {4, "CORE (Core file)"},
};

constexpr std::string_view UNKNOWN = "Unknown";

// The name of `value` in `table`, or "Unknown".
std::string name_or_unknown(NameTable table, uint64_t value) {
  auto name = find_name(table, value);
  return std::string(name ? *name : UNKNOWN);
}

// The same, with `description` recorded when the value has no name.
std::string name_or_unknown(NameTable table, uint64_t value,
                            const std::string& description, UnsupportedItems& unsupported) {
  // Only the lookup result decides whether to record; the returned text is the same as from the
  // overload without a collector.
  if (!find_name(table, value)) unsupported.add(description);
  return name_or_unknown(table, value);
}

// Values 64 to 255 are named per machine.
std::string machine_os_abi_text(uint8_t os_abi, uint16_t machine, UnsupportedItems& unsupported) {
  // Each case passes a description naming its machine, so equal OS/ABI bytes from different
  // machines stay distinguishable in the record.
  switch (machine) {
    case EM_ARM:
      return name_or_unknown(ARM_OS_ABI_NAMES, os_abi, "elf arm OS ABI: " + dec(os_abi), unsupported);
    case EM_TI_C6000:
      return name_or_unknown(TI_C6000_OS_ABI_NAMES, os_abi, "elf TI_C6000 OS ABI: " + dec(os_abi),
                             unsupported);
    case EM_AMDGPU:
      return name_or_unknown(AMDGPU_OS_ABI_NAMES, os_abi, "elf AMDGPU OS ABI: " + dec(os_abi), unsupported);
    default:
      // With no table to consult, the pair is recorded whole: machine 62 with OS/ABI 64 gives
      // "e_machine 62, os_abi 64" and the text "Unknown".
      unsupported.add("elf arch specific OS ABI: e_machine " + dec(machine) + ", os_abi " +
                          dec(os_abi));
      return std::string(UNKNOWN);
  }
}

// Splits the byte at 64. A 3 gives "UNIX - GNU" whatever the machine is, while 97 gives "ARM" on
// machine 40 and "Unknown" on machine 62.
std::string os_abi_text(uint8_t os_abi, uint16_t machine, UnsupportedItems& unsupported) {
  if (os_abi >= 64) return machine_os_abi_text(os_abi, machine, unsupported);
  return name_or_unknown(OS_ABI_NAMES, os_abi, "elf OS ABI: os_abi " + dec(os_abi), unsupported);
}

// Unlike the other lookups, an unnamed type keeps its number in the text. Only a type below 0xfe00
// is recorded, as the two ranges above are open to OS and processor use: 5 gives "Unknown: 5" and
// a record.
std::string elf_type_text(uint16_t type, UnsupportedItems& unsupported) {
  if (auto name = find_name(FILE_TYPE_NAMES, type)) return std::string(*name);
  // The higher range must be tested first, because its values also pass the 0xfe00 test. 0xff01
  // gives "Processor Specific: (65281)" and 0xfe01 gives "OS Specific: (65025)".
  if (type >= 0xff00) return "Processor Specific: (" + dec(type) + ")";
  if (type >= 0xfe00) return "OS Specific: (" + dec(type) + ")";
  unsupported.add("elf file type: " + dec(type));
  return "Unknown: " + dec(type);
}

// Version 1 is the only one marked as current; other values print as a bare number and are not
// recorded.
std::string ident_version_text(uint8_t version) {
  return version == 1 ? "1 (current)" : dec(version);
}

// Shows all 16 identification bytes in file order, including the ones render_elf_header decodes on
// lines of their own.
std::string ident_bytes_text(const std::array<uint8_t, 16>& ident) {
  std::vector<std::string> bytes;
  for (uint8_t byte : ident) bytes.push_back(hex_digits(byte, 2));
  return join(bytes, " ");
}

// Header lines put their values in the 38th column.
std::string header_line(std::string_view label, std::string_view value) {
  // Two blanks and a label padded to 35 fill 37 columns. The longest label, "Section header string
  // table index:", has 34 characters, so at least one blank precedes the value.
  return "  " + pad_right(label, 35) + std::string(value) + "\n";
}

// ---- Program headers ----

constexpr NamedValue P_TYPE_NAMES[] = {
    {0, "NULL"},
    {1, "LOAD"},
    {2, "DYNAMIC"},
    {3, "INTERP"},
    {4, "NOTE"},
    {5, "SHLIB"},
    {6, "PHDR"},
    {7, "TLS"},
    {0x60000000, "LOOS"},
    {0x6474e550, "GNU_EH_FRAME"},
    {0x6474e551, "GNU_STACK"},
    {0x6474e552, "GNU_RELRO"},
    {0x6474e553, "GNU_PROPERTY"},
    {0x6fffffff, "HIOS"},
    {0x70000000, "LOPROC"},
    {0x7fffffff, "HIPROC"},
};

// The permission bits of p_flags. p_flags_text reports whatever lies outside these three.
constexpr uint32_t PF_X = 0x1;
constexpr uint32_t PF_W = 0x2;
constexpr uint32_t PF_R = 0x4;

// Letters come out in the order R, W, X, the reverse of the bit values: 5 gives "RX" and 6 gives
// "RW". Zero gives an empty string.
std::string p_flags_text(uint32_t flags, UnsupportedItems& unsupported) {
  std::string letters;
  if (flags & PF_R) letters += 'R';
  if (flags & PF_W) letters += 'W';
  if (flags & PF_X) letters += 'X';
  // Unnamed bits leave no trace in the text and are only recorded. For flags 0xc the text is "R"
  // and the remainder 8 goes into the record.
  uint32_t rest = flags & ~(PF_R | PF_W | PF_X);
  if (rest != 0) unsupported.add("Unsupported p_flags: " + dec(rest));
  return letters;
}

// The longest labels, such as "p_filesz:", have 9 characters, so a width of 11 leaves two blanks.
// Each line carries its own newline, which lets render_program_header simply concatenate them.
std::string program_header_line(std::string_view label, std::string_view value) {
  return pad_right(label, 11) + std::string(value) + "\n";
}

// ---- Section headers ----

constexpr NamedValue SH_TYPE_NAMES[] = {
    {0, "SHT_NULL"},
    {1, "SHT_PROGBITS"},
    {2, "SHT_SYMTAB"},
    {3, "SHT_STRTAB"},
    {4, "SHT_RELA"},
    {5, "SHT_HASH"},
    {6, "SHT_DYNAMIC"},
    {7, "SHT_NOTE"},
    {8, "SHT_NOBITS"},
    {9, "SHT_REL"},
    {10, "SHT_SHLIB"},
    {11, "SHT_DYNSYM"},
    {14, "SHT_INIT_ARRAY"},
    {15, "SHT_FINI_ARRAY"},
    {16, "SHT_PREINIT_ARRAY"},
    {17, "SHT_GROUP"},
    {18, "SHT_SYMTAB_SHNDX"},
    {0x60000000, "SHT_LOOS"},
    {0x60000001, "SHT_ANDROID_REL"},
    {0x60000002, "SHT_ANDROID_RELA"},
    {0x6fff4c00, "SHT_LLVM_ODRTAB"},
    {0x6fff4c01, "SHT_LLVM_LINKER_OPTIONS"},
    {0x6fff4c03, "SHT_LLVM_ADDRSIG"},
    {0x6fff4c04, "SHT_LLVM_DEPENDENT_LIBRARIES"},
    {0x6fff4c05, "SHT_LLVM_SYMPART"},
    {0x6fff4c06, "SHT_LLVM_PART_EHDR"},
    {0x6fff4c07, "SHT_LLVM_PART_PHDR"},
    {0x6fff4c08, "SHT_LLVM_BB_ADDR_MAP_V0"},
    {0x6fff4c09, "SHT_LLVM_CALL_GRAPH_PROFILE"},
    {0x6fff4c0a, "SHT_LLVM_BB_ADDR_MAP"},
    {0x6fff4c0b, "SHT_LLVM_OFFLOADING"},
    {0x6fff4c0c, "SHT_LLVM_LTO"},
    {0x6fffff00, "SHT_ANDROID_RELR"},
    {0x6ffffff5, "SHT_GNU_ATTRIBUTES"},
    {0x6ffffff6, "SHT_GNU_HASH"},
    {0x6ffffff7, "SHT_GNU_LIBLIST"},
    {0x6ffffff8, "SHT_CHECKSUM"},
    {0x6ffffffa, "SHT_LOSUNW"},
    {0x6ffffffb, "SHT_SUNW_COMDAT"},
    {0x6ffffffc, "SHT_SUNW_syminfo"},
    {0x6ffffffd, "SHT_GNU_VERDEF"},
    {0x6ffffffe, "SHT_GNU_VERNEED"},
    {0x6fffffff, "SHT_GNU_VERSYM"},
    {0x70000000, "SHT_LOPROC"},
    {0x7fffffff, "SHT_HIPROC"},
    {0x80000000, "SHT_LOUSER"},
    {0x8fffffff, "SHT_HIUSER"},
};

// Kept out of SH_TYPE_NAMES because processor-specific numbers are reused: ARM gives 0x70000001 to
// its exception index sections. The name therefore holds only together with the machine.
constexpr uint32_t SHT_X86_64_UNWIND = 0x70000001;

// Taken in this order; a name claims every bit of its mask, so the later single-bit
// names inside SHF_MASKOS and SHF_MASKPROC (SHF_GNU_RETAIN, SHF_GNU_MBIND, SHF_EXCLUDE)
// never get a bit of their own and are not listed.
constexpr NamedValue SH_FLAG_NAMES[] = {
    {0x1, "SHF_WRITE"},           {0x2, "SHF_ALLOC"},
    {0x4, "SHF_EXECINSTR"},       {0x10, "SHF_MERGE"},
    {0x20, "SHF_STRINGS"},        {0x40, "SHF_INFO_LINK"},
    {0x80, "SHF_LINK_ORDER"},     {0x100, "SHF_OS_NONCONFORMING"},
    {0x200, "SHF_GROUP"},         {0x400, "SHF_TLS"},
    {0x800, "SHF_COMPRESSED"},    {0x0ff00000, "SHF_MASKOS"},
    {0xf0000000, "SHF_MASKPROC"},
};

// The shared table is tried first, then the one type that depends on the machine. 0x70000001 is
// named on x86-64; on machine 40 it gives "Unknown", and the record holds both numbers in hex.
std::string sh_type_text(uint16_t machine, uint32_t type, UnsupportedItems& unsupported) {
  if (auto name = find_name(SH_TYPE_NAMES, type)) return std::string(*name);
  if (type == SHT_X86_64_UNWIND && machine == EM_X86_64) return "SHT_X86_64_UNWIND";
  // The machine is part of the record because the type number alone does not identify a
  // processor-specific type.
  unsupported.add("elf e_machine: " + hex(machine) + " sh_type: " + hex(type));
  return std::string(UNKNOWN);
}

// Names follow the order of the table, separated by a blank: 0x6 gives "SHF_ALLOC SHF_EXECINSTR".
std::string sh_flags_text(uint64_t flags, UnsupportedItems& unsupported) {
  std::vector<std::string> names;
  // What comes back is the bits no name has claimed. Bit 0x8 is in no mask of the table, so it
  // ends up in the record and not in the text.
  const uint64_t rest = collect_flag_names(SH_FLAG_NAMES, flags, names);
  if (rest != 0) unsupported.add("elf sh_flags: " + hex(rest));
  return join(names, " ");
}

// Has no newline, unlike program_header_line, because render_section_header joins the lines
// itself. The longest label, "sh_addralign:", has 13 characters and leaves two blanks.
std::string section_header_line(std::string_view label, std::string_view value) {
  return pad_right(label, 15) + std::string(value);
}

// ---- Symbol tables ----

constexpr std::string_view SYMBOL_TABLE_TITLE =
    "   Num: Value             Size Type    Bind   Vis       Ndx Name";

// Looked up with a four-bit number, so 0 to 15 are the possible inputs; 7, 8, 9, 11 and 14 have no
// name.
constexpr NamedValue SYMBOL_TYPE_NAMES[] = {
    {0, "NOTYPE"}, {1, "OBJECT"},     {2, "FUNC"},  {3, "SECTION"}, {4, "FILE"},    {5, "COMMON"},
    {6, "TLS"},    {10, "GNU_IFUNC"}, {12, "HIOS"}, {13, "LOPROC"}, {15, "HIPROC"},
};

// Also indexed by four bits; 3 to 9, 11 and 14 have no name.
constexpr NamedValue SYMBOL_BIND_NAMES[] = {
    {0, "LOCAL"}, {1, "GLOBAL"},  {2, "WEAK"},    {10, "GNU_UNIQUE"},
    {12, "HIOS"}, {13, "LOPROC"}, {15, "HIPROC"},
};

// The position in the array is the visibility value, so the order matters. Four entries cover
// every result of the two-bit mask in symbol_line.
constexpr std::string_view VISIBILITY_NAMES[] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};

// Indexes from SHN_LORESERVE up are reserved and do not refer to entries of the section table in
// the ordinary way. Of those, ABS and COMMON are the two this code names.
constexpr uint16_t SHN_UNDEF = 0;
constexpr uint16_t SHN_LORESERVE = 0xff00;
constexpr uint16_t SHN_ABS = 0xfff1;
constexpr uint16_t SHN_COMMON = 0xfff2;

// One byte packs both values, the type in the low four bits and the binding in the high four. An
// info of 0x12 is type 2, "FUNC", with binding 1, "GLOBAL".
uint8_t symbol_type(const ElfSymbol& symbol) { return symbol.info & 0xf; }
uint8_t symbol_bind(const ElfSymbol& symbol) { return symbol.info >> 4; }

// Other reserved indexes print as plain decimal, so 0xff00 shows as 65280. That is five characters
// in a column meant for three.
std::string section_index_text(uint16_t shndx) {
  switch (shndx) {
    case SHN_UNDEF: return "UND";
    case SHN_ABS: return "ABS";
    case SHN_COMMON: return "COM";
    default: return dec(shndx);
  }
}

// A section symbol takes the name of its section, but only a name that is whole valid UTF-8.
std::string section_symbol_name(uint16_t shndx, const ElfView& elf) {
  // This guard has to come before the array access below. With 30 sections, an index of 30 and the
  // ABS value 65521 both yield an empty name instead of reading past the end.
  if (shndx == SHN_UNDEF || shndx >= elf.sections.size()) return "";
  auto name = elf_string(elf.section_names, elf.sections[shndx].name);
  // The string lookup can fail as well, and then the symbol also stays nameless.
  if (!name || !is_valid_utf8(*name)) return "";
  return std::string(as_text(*name));
}

// Section symbols are named through their section index, and their own st_name is not consulted.
// Other names go through utf8_prefix rather than the all-or-nothing check used for sections; a
// failed lookup gives an empty name.
std::string symbol_name(const ElfSymbol& symbol, const ElfSymbolTable& table, const ElfView& elf) {
  if (symbol_type(symbol) == STT_SECTION) return section_symbol_name(symbol.shndx, elf);
  auto name = elf_string(table.strings, symbol.name);
  return name ? utf8_prefix(*name) : "";
}

// Uses the lookups that do not record, since it runs while text is being written. Unnamed types
// and bindings still show as "Unknown", and record_symbol_table_unsupported is what reports them.
std::string symbol_line(size_t index, const ElfSymbol& symbol, const ElfSymbolTable& table,
                        const ElfView& elf) {
  // The widths match SYMBOL_TABLE_TITLE, so change both together: six places and a colon sit under
  // "   Num:", for instance. The name comes last because its length is not bounded. An empty name
  // is still a field, so such a row ends in the separating blank.
  std::vector<std::string> fields = {
      pad_left(dec(index), 6) + ":",
      hex_padded(symbol.value, 16),
      pad_left(dec(symbol.size), 5),
      pad_right(name_or_unknown(SYMBOL_TYPE_NAMES, symbol_type(symbol)), 7),
      pad_right(name_or_unknown(SYMBOL_BIND_NAMES, symbol_bind(symbol)), 6),
      pad_right(VISIBILITY_NAMES[symbol.other & 0x3], 9),
      pad_left(section_index_text(symbol.shndx), 3),
      symbol_name(symbol, table, elf),
  };
  return join(fields, " ");
}

// A newline goes before each row and not after it, so the text ends without one, and an empty
// table yields the title alone.
void append_symbol_table_human(Sink& sink, const ElfSymbolTable& table, const ElfView& elf) {
  sink.out().append(SYMBOL_TABLE_TITLE);
  for (size_t i = 0; i < table.symbols.size(); ++i) {
    sink.out().push_back('\n');
    sink.out().append(symbol_line(i, table.symbols[i], table, elf));
    // Called between rows, once a line is complete, and never in the middle of one.
    sink.checkpoint();
  }
}

// Labels have at most 9 characters, which leaves two blanks before the value.
std::string symbol_raw_line(std::string_view label, uint64_t value) {
  return pad_right(label, 11) + hex(value) + "\n";
}

// The order is that of the 64-bit symbol layout, with st_value and st_size last, whatever the
// class of the file. st_info stays packed here: a global function shows as 0x12, not as type and
// binding.
std::string symbol_raw_block(const ElfSymbol& symbol) {
  return symbol_raw_line("st_name:", symbol.name) + symbol_raw_line("st_info:", symbol.info) +
         symbol_raw_line("st_other:", symbol.other) + symbol_raw_line("st_shndx:", symbol.shndx) +
         symbol_raw_line("st_value:", symbol.value) + symbol_raw_line("st_size:", symbol.size);
}

// The separator stands only between blocks, so one symbol gives no "---", two give one, and an
// empty table gives empty text.
void append_symbol_table_raw(Sink& sink, const ElfSymbolTable& table) {
  for (size_t i = 0; i < table.symbols.size(); ++i) {
    if (i != 0) sink.out().append("---\n");
    sink.out().append(symbol_raw_block(table.symbols[i]));
    sink.checkpoint();
  }
}

}  // namespace

// The record has the number in decimal, while the returned text for an unnamed machine is just
// "Unknown".
std::string elf_machine_name(uint16_t machine, UnsupportedItems& unsupported) {
  return name_or_unknown(MACHINE_NAMES, machine, "elf machine: " + dec(machine), unsupported);
}

// Class, data encoding, OS/ABI, type and machine can each add to the record. The text has no raw
// form; the entry point is in hex, while offsets, sizes, counts and flags are in decimal.
std::string render_elf_header(const ElfHeader& header, UnsupportedItems& unsupported) {
  // The indexes follow the ELF identification layout: 4 is the class, 5 the data encoding, 6 the
  // version, 7 the OS/ABI and 8 the ABI version.
  const auto& ident = header.ident;
  uint8_t elf_class = ident[4];
  uint8_t data = ident[5];
  uint8_t version = ident[6];
  std::string text = "ELF Header:\n";
  text += "  Magic:   " + ident_bytes_text(ident) + "\n";
  text += header_line("Class:",
                      name_or_unknown(CLASS_NAMES, elf_class, "elf class: " + dec(elf_class), unsupported));
  text +=
      header_line("Data:", name_or_unknown(DATA_NAMES, data, "elf data type: " + dec(data), unsupported));
  text += header_line("Version:", ident_version_text(version));
  // The machine is needed along with the byte, because OS/ABI values from 64 up mean something
  // only for a given machine.
  text += header_line("OS/ABI:", os_abi_text(ident[7], header.machine, unsupported));
  text += header_line("ABI Version:", dec(ident[8]));
  text += header_line("Type:", elf_type_text(header.type, unsupported));
  text += header_line("Machine:", elf_machine_name(header.machine, unsupported));
  text += header_line("Version:", hex(version));
  text += header_line("Entry point address:", hex(header.entry));
  text += header_line("Start of program headers:", dec(header.phoff) + " (bytes into file)");
  text += header_line("Start of section headers:", dec(header.shoff) + " (bytes into file)");
  text += header_line("Flags:", dec(header.flags));
  text += header_line("Size of this header:", dec(header.ehsize) + " (bytes)");
  text += header_line("Size of program headers:", dec(header.phentsize) + " (bytes)");
  text += header_line("Number of program headers:", dec(header.phnum));
  text += header_line("Size of section headers:", dec(header.shentsize) + " (bytes)");
  text += header_line("Number of section headers:", dec(header.shnum));
  text += header_line("Section header string table index:", dec(header.shstrndx));
  return text;
}

// The raw form returns before any lookup, so it never records. In the named form only exact values
// match: 0x70000000 is "LOPROC", but 0x70000001 gives "Unknown" and is recorded as 1879048193.
std::string p_type_text(uint32_t p_type, bool human, UnsupportedItems& unsupported) {
  if (!human) return hex(p_type);
  return name_or_unknown(P_TYPE_NAMES, p_type, "elf p_type: " + dec(p_type), unsupported);
}

// Only p_type and p_flags differ between the two forms; the other six values are in hex in both.
std::string render_program_header(const ElfProgramHeader& header, bool human, UnsupportedItems& unsupported) {
  // Computed ahead of the return, so unnamed flag bits are recorded before an unnamed type.
  std::string flags = human ? p_flags_text(header.flags, unsupported) : hex(header.flags);
  return program_header_line("p_type:", p_type_text(header.type, human, unsupported)) +
         program_header_line("p_flags:", flags) +
         program_header_line("p_offset:", hex(header.offset)) +
         program_header_line("p_vaddr:", hex(header.vaddr)) +
         program_header_line("p_paddr:", hex(header.paddr)) +
         program_header_line("p_filesz:", hex(header.filesz)) +
         program_header_line("p_memsz:", hex(header.memsz)) +
         program_header_line("p_align:", hex(header.align));
}

// The named form prints the `name` passed in, while the raw form ignores it and prints the
// header's sh_name number. Type and flags switch as well; the remaining fields read the same in
// both.
std::string render_section_header(uint16_t machine, std::string_view name,
                                  const ElfSectionHeader& header, bool human, UnsupportedItems& unsupported) {
  // A braced list is evaluated from left to right, so an unsupported type is recorded before
  // unsupported flags.
  std::vector<std::string> lines = {
      section_header_line("sh_name:", human ? std::string(name) : dec(header.name)),
      section_header_line("sh_type:",
                          human ? sh_type_text(machine, header.type, unsupported) : hex(header.type)),
      section_header_line("sh_flags:",
                          human ? sh_flags_text(header.flags, unsupported) : hex(header.flags)),
      section_header_line("sh_addr:", hex(header.addr)),
      section_header_line("sh_offset:", dec(header.offset)),
      section_header_line("sh_size:", dec(header.size)),
      section_header_line("sh_link:", dec(header.link)),
      section_header_line("sh_info:", dec(header.info)),
      section_header_line("sh_addralign:", dec(header.addralign)),
      section_header_line("sh_entsize:", dec(header.entsize)),
  };
  // The text ends in an unterminated line of two spaces.
  return join(lines, "\n") + "\n  ";
}

// Covers what symbol_line prints as "Unknown" and, beyond that, reserved section indexes, which
// the table shows only as numbers. It writes no text, so it can run well before the table is
// produced.
void record_symbol_table_unsupported(const ElfSymbolTable& table, UnsupportedItems& unsupported) {
  for (const ElfSymbol& symbol : table.symbols) {
    uint8_t type = symbol_type(symbol);
    uint8_t bind = symbol_bind(symbol);
    if (!find_name(SYMBOL_TYPE_NAMES, type)) unsupported.add("Unsupported st_type: " + dec(type));
    if (!find_name(SYMBOL_BIND_NAMES, bind)) unsupported.add("Unsupported st_bind: " + dec(bind));
    // Ordinary indexes are below 0xff00 and pass without a record. 0xff01 is recorded as 65281,
    // while 0xfff1 and 0xfff2 are exempt because section_index_text names them.
    if (symbol.shndx >= SHN_LORESERVE && symbol.shndx != SHN_ABS && symbol.shndx != SHN_COMMON) {
      unsupported.add("Unsupported OS-specific st_shndx: " + dec(symbol.shndx));
    }
  }
}

// Takes no collector, so unnamed values go unreported unless record_symbol_table_unsupported is
// called too. The raw form does not need `elf`, which serves to name section symbols.
void append_symbol_table(Sink& sink, const ElfSymbolTable& table, const ElfView& elf, bool human) {
  if (human) {
    append_symbol_table_human(sink, table, elf);
  } else {
    append_symbol_table_raw(sink, table);
  }
}

// Builds the whole table in memory. The raw form skips the recording because it prints numbers and
// looks up no names.
std::string render_symbol_table(const ElfSymbolTable& table, const ElfView& elf, bool human,
                                UnsupportedItems& unsupported) {
  if (human) record_symbol_table_unsupported(table, unsupported);
  StringSink sink;
  append_symbol_table(sink, table, elf, human);
  // The move hands over the sink's buffer instead of copying it, which is fine because the sink is
  // local and ends here.
  return std::move(sink.out());
}

}  // namespace tessel
