/*
 * Pins the text that ELF file headers, program headers, section headers, symbol tables and string
 * tables are rendered as, and checks the ELF constants against <elf.h>. A typical test takes a
 * plausible record, changes a few fields, renders it with an empty UnsupportedItems and compares
 * both the text and the messages collected there. Those messages are half of the contract: a value
 * reported as unsupported still yields output, and the raw forms report nothing. The constant
 * check at the end depends on preprocessor order, because it expands the same lists once before
 * <elf.h> is included and once after.
 */
#include "base/text.hpp"
#include "elf/text/header_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tessel {
namespace {

using Recorded = std::set<std::string>;

// The header of a 64-bit little-endian x86-64 position-independent executable.
ElfHeader pie_header() {
  ElfHeader header;
  // Indexes 4 to 8 are the bytes that the field cases overwrite: class, data encoding, version,
  // OS/ABI and ABI version. Here 2 renders as ELF64, 1 as little endian, 1 as the current version,
  // and the zeros as System V with ABI version 0.
  header.ident = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  header.type = 3;
  // The machine also steers the OS/ABI lookup, so a case that changes only ident[7] is judged as
  // an x86-64 file. Changing this default would change what those cases expect.
  header.machine = 62;
  header.entry = 0x1130;
  header.phoff = 64;
  header.shoff = 14544;
  header.flags = 0;
  header.ehsize = 64;
  header.phentsize = 56;
  header.phnum = 13;
  header.shentsize = 64;
  header.shnum = 31;
  header.shstrndx = 30;
  return header;
}

// Compares the whole text at once, so label order, column padding and the final newline are all
// fixed here. The parameterized cases look only for single lines and rely on this test for the
// layout around them.
TEST(ElfHeaderText, RendersExecutableHeader) {
  UnsupportedItems ctx;
  EXPECT_EQ(render_elf_header(pie_header(), ctx),
            "ELF Header:\n"
            "  Magic:   7f 45 4c 46 02 01 01 00 00 00 00 00 00 00 00 00\n"
            "  Class:                             ELF64\n"
            "  Data:                              2's complement, little endian\n"
            "  Version:                           1 (current)\n"
            "  OS/ABI:                            UNIX - System V\n"
            "  ABI Version:                       0\n"
            "  Type:                              DYN (Shared object file)\n"
            "  Machine:                           Advanced Micro Devices X86-64\n"
            "  Version:                           0x1\n"
            "  Entry point address:               0x1130\n"
            "  Start of program headers:          64 (bytes into file)\n"
            "  Start of section headers:          14544 (bytes into file)\n"
            "  Flags:                             0\n"
            "  Size of this header:               64 (bytes)\n"
            "  Size of program headers:           56 (bytes)\n"
            "  Number of program headers:         13\n"
            "  Size of section headers:           64 (bytes)\n"
            "  Number of section headers:         31\n"
            "  Section header string table index: 30\n");
  // Every value in the sample header is a supported one, so a message here would mean that an
  // ordinary file is reported as unsupported.
  EXPECT_TRUE(ctx.items().empty());
}

// One variation of pie_header: change edits the header in place, lines must each occur in the
// text, and recorded must equal the collected messages exactly. The label in what also becomes
// part of the GoogleTest test name, so it has to be unique and may hold only letters, digits and
// underscores.
struct HeaderCase {
  const char* what;
  std::function<void(ElfHeader&)> change;
  std::vector<std::string> lines;  // each expected somewhere in the text
  Recorded recorded;
};

// Test logs name a case by its label rather than by its bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.what; }

// The fixture has no state of its own. It exists to give TEST_P and INSTANTIATE_TEST_SUITE_P a
// common suite name and parameter type.
class ElfHeaderFields : public testing::TestWithParam<HeaderCase> {};

// Applies the case's change to a new copy of the sample header, so cases can't affect each other.
// The expected lines are searched for, while the messages are compared as a whole set, which makes
// an unexpected extra message fail as well.
TEST_P(ElfHeaderFields, ShowsAndRecords) {
  const auto& c = GetParam();
  ElfHeader header = pie_header();
  c.change(header);
  UnsupportedItems ctx;
  std::string text = render_elf_header(header, ctx);
  // An expected line carries its label, its padding and its newline, so a longer value that merely
  // starts the same way does not match. A miss prints the entire text, since the line alone
  // wouldn't show what was rendered instead.
  for (const auto& line : c.lines)
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(ctx.items(), c.recorded);
}

// The cases sit mostly at edges: the first and last value of a range, a gap between named values,
// or one number under different machines. For example, type 0xfdff is unnamed, 0xfe00 to 0xfeff is
// the OS range and 0xff00 to 0xffff the processor range. Both Version lines are fed by ident[6],
// so 200 has to appear as 200 in one and as 0xc8 in the other.
INSTANTIATE_TEST_SUITE_P(
    ElfHeader, ElfHeaderFields,
    testing::Values(
        HeaderCase{"class32",
                   [](ElfHeader& h) { h.ident[4] = 1; },
                   {"  Class:                             ELF32\n"},
                   {}},
        HeaderCase{"class_none",
                   [](ElfHeader& h) { h.ident[4] = 0; },
                   {"  Class:                             none\n"},
                   {}},
        HeaderCase{"class_unknown",
                   [](ElfHeader& h) { h.ident[4] = 3; },
                   {"  Class:                             Unknown\n"},
                   {"elf class: 3"}},
        HeaderCase{"big_endian",
                   [](ElfHeader& h) { h.ident[5] = 2; },
                   {"  Data:                              2's complement, big endian\n"},
                   {}},
        HeaderCase{"data_unknown",
                   [](ElfHeader& h) { h.ident[5] = 7; },
                   {"  Data:                              Unknown\n"},
                   {"elf data type: 7"}},
        HeaderCase{"version_zero",
                   [](ElfHeader& h) { h.ident[6] = 0; },
                   {"  Version:                           0\n",
                    "  Version:                           0x0\n"},
                   {}},
        HeaderCase{"version_high",
                   [](ElfHeader& h) { h.ident[6] = 200; },
                   {"  Version:                           200\n",
                    "  Version:                           0xc8\n"},
                   {}},
        HeaderCase{"abi_version",
                   [](ElfHeader& h) { h.ident[8] = 3; },
                   {"  ABI Version:                       3\n"},
                   {}},
        HeaderCase{"os_abi_freebsd",
                   [](ElfHeader& h) { h.ident[7] = 9; },
                   {"  OS/ABI:                            UNIX - FreeBSD\n"},
                   {}},
        HeaderCase{"os_abi_cuda",
                   [](ElfHeader& h) { h.ident[7] = 51; },
                   {"  OS/ABI:                            CUDA\n"},
                   {}},
        HeaderCase{"os_abi_gap",
                   [](ElfHeader& h) { h.ident[7] = 5; },
                   {"  OS/ABI:                            Unknown\n"},
                   {"elf OS ABI: os_abi 5"}},
        HeaderCase{"os_abi_63",
                   [](ElfHeader& h) { h.ident[7] = 63; },
                   {"  OS/ABI:                            Unknown\n"},
                   {"elf OS ABI: os_abi 63"}},
        HeaderCase{"arm_abi",
                   [](ElfHeader& h) {
                     // OS/ABI 97 has a name only together with the ARM machine. The same byte is
                     // tried below with C6000 and with x86-64, where it must come out as Unknown,
                     // so both fields have to be set here.
                     h.machine = 40;
                     h.ident[7] = 97;
                   },
                   {"  OS/ABI:                            ARM\n"},
                   {}},
        HeaderCase{"arm_fdpic",
                   [](ElfHeader& h) {
                     // 65 is shared by two machines: ARM FDPIC here and Linux C6000 for machine
                     // 140. Together the two cases show that the machine's own list is consulted.
                     h.machine = 40;
                     h.ident[7] = 65;
                   },
                   {"  OS/ABI:                            ARM FDPIC\n"},
                   {}},
        HeaderCase{"arm_unknown",
                   [](ElfHeader& h) {
                     // 64 has no name under ARM. The message names the machine's list, "elf arm OS
                     // ABI", which tells it apart from the general "elf OS ABI" message that
                     // values such as 5 and 63 produce.
                     h.machine = 40;
                     h.ident[7] = 64;
                   },
                   {"  OS/ABI:                            Unknown\n"},
                   {"elf arm OS ABI: 64"}},
        HeaderCase{"c6000_linux",
                   [](ElfHeader& h) {
                     // The counterpart of the FDPIC case: the same byte 65 under machine 140 must
                     // give the C6000 name.
                     h.machine = 140;
                     h.ident[7] = 65;
                   },
                   {"  OS/ABI:                            Linux C6000\n"},
                   {}},
        HeaderCase{"c6000_unknown",
                   [](ElfHeader& h) {
                     // 97 is ARM's value, so it must not be found through machine 140. The number
                     // goes into the message in decimal, next to the name of the list that lacked
                     // it.
                     h.machine = 140;
                     h.ident[7] = 97;
                   },
                   {"  OS/ABI:                            Unknown\n"},
                   {"elf TI_C6000 OS ABI: 97"}},
        HeaderCase{"amdgpu_mesa",
                   [](ElfHeader& h) {
                     // Checks two lines because the names come from different places: the OS/ABI
                     // is a descriptive text, whereas this machine is shown by its plain
                     // identifier, EM_AMDGPU.
                     h.machine = 224;
                     h.ident[7] = 66;
                   },
                   {"  OS/ABI:                            AMDGPU - MESA3D\n",
                    "  Machine:                           EM_AMDGPU\n"},
                   {}},
        HeaderCase{"amdgpu_unknown",
                   [](ElfHeader& h) {
                     // 255 is the highest value the byte can hold, so this also checks that it is
                     // printed as 255 and not as a negative number.
                     h.machine = 224;
                     h.ident[7] = 255;
                   },
                   {"  OS/ABI:                            Unknown\n"},
                   {"elf AMDGPU OS ABI: 255"}},
        HeaderCase{"arm_abi_on_x86_64",
                   [](ElfHeader& h) { h.ident[7] = 97; },
                   {"  OS/ABI:                            Unknown\n"},
                   {"elf arch specific OS ABI: e_machine 62, os_abi 97"}},
        HeaderCase{"type_rel",
                   [](ElfHeader& h) { h.type = 1; },
                   {"  Type:                              REL (Relocatable file)\n"},
                   {}},
        HeaderCase{"type_core",
                   [](ElfHeader& h) { h.type = 4; },
                   {"  Type:                              CORE (Core file)\n"},
                   {}},
        HeaderCase{"type_unnamed",
                   [](ElfHeader& h) { h.type = 5; },
                   {"  Type:                              Unknown: 5\n"},
                   {"elf file type: 5"}},
        HeaderCase{"type_below_os",
                   [](ElfHeader& h) { h.type = 0xfdff; },
                   {"  Type:                              Unknown: 65023\n"},
                   {"elf file type: 65023"}},
        HeaderCase{"type_os",
                   [](ElfHeader& h) { h.type = 0xfe00; },
                   {"  Type:                              OS Specific: (65024)\n"},
                   {}},
        HeaderCase{"type_os_last",
                   [](ElfHeader& h) { h.type = 0xfeff; },
                   {"  Type:                              OS Specific: (65279)\n"},
                   {}},
        HeaderCase{"type_proc",
                   [](ElfHeader& h) { h.type = 0xff00; },
                   {"  Type:                              Processor Specific: (65280)\n"},
                   {}},
        HeaderCase{"type_proc_last",
                   [](ElfHeader& h) { h.type = 0xffff; },
                   {"  Type:                              Processor Specific: (65535)\n"},
                   {}},
        HeaderCase{"machine_unknown",
                   [](ElfHeader& h) { h.machine = 259; },
                   {"  Machine:                           Unknown\n",
                    "  OS/ABI:                            UNIX - System V\n"},
                   {"elf machine: 259"}},
        HeaderCase{"flags_decimal",
                   [](ElfHeader& h) { h.flags = 0x5000000; },
                   {"  Flags:                             83886080\n"},
                   {}},
        HeaderCase{"entry_32bit",
                   [](ElfHeader& h) {
                     // A 32-bit class does not change how the entry point is written: plain
                     // hexadecimal without padding, just as in the 64-bit sample.
                     h.ident[4] = 1;
                     h.entry = 0x80480a0;
                   },
                   {"  Entry point address:               0x80480a0\n"},
                   {}},
        HeaderCase{"entry_zero",
                   [](ElfHeader& h) { h.entry = 0; },
                   {"  Entry point address:               0x0\n"},
                   {}},
        HeaderCase{"extended_numbering",
                   [](ElfHeader& h) {
                     // These are the ELF escape values for counts too large for their 16-bit
                     // fields, where the real numbers are kept in section header 0. The renderer
                     // is given only the file header, so it prints the stored fields as they are:
                     // 65535, 0 and 65535, with no message.
                     h.phnum = 0xffff;
                     h.shnum = 0;
                     h.shstrndx = 0xffff;
                   },
                   {"  Number of program headers:         65535\n",
                    "  Number of section headers:         0\n",
                    "  Section header string table index: 65535\n"},
                   {}},
        HeaderCase{"large_offsets",
                   [](ElfHeader& h) {
                     // All 64 bits set must print as 18446744073709551615, which a signed
                     // conversion would turn into -1. The zero beside it shows that a missing
                     // table still gets an ordinary line.
                     h.phoff = 0xffffffffffffffff;
                     h.shoff = 0;
                   },
                   {"  Start of program headers:          18446744073709551615 (bytes into file)\n",
                    "  Start of section headers:          0 (bytes into file)\n"},
                   {}}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.what; });

// A machine number with the exact name expected for it. No messages are listed, because the test
// using this table requires that there be none.
struct MachineCase {
  uint16_t machine;
  const char* name;
};

// Samples the machine list, including numbers that have a descriptive text and numbers shown by
// their identifier, such as EM_BPF. The highest entry, 36902, lies far above the rest, so the
// lookup can't assume a short contiguous range.
TEST(ElfMachineName, NamesKnownMachines) {
  const MachineCase cases[] = {
      {0, "None"},
      {3, "Intel 80386"},
      {6, "EM_IAMCU"},
      {10, "MIPS R3000 little-endian"},
      {40, "ARM"},
      {62, "Advanced Micro Devices X86-64"},
      {80, "Donald Knuth's educational 64-bit processor"},
      {81, "Harvard Universitys's machine-independent object format"},
      {140, "Texas Instruments TMS320C6000 DSP family"},
      {183, "AArch64"},
      {200, "EM_56800EX"},
      {224, "EM_AMDGPU"},
      {243, "RISC-V"},
      {247, "EM_BPF"},
      {258, "LoongArch"},
      {36902, "EM_ALPHA"},
  };
  for (const auto& c : cases) {
    // A new collector for each machine ties a stray message to the number that caused it; a shared
    // one would make every later check fail too.
    UnsupportedItems ctx;
    EXPECT_EQ(elf_machine_name(c.machine, ctx), c.name) << c.machine;
    EXPECT_TRUE(ctx.items().empty()) << c.machine;
  }
}

// Covers the other outcome of the lookup: the returned text is always "Unknown", and the number
// survives only in the message.
TEST(ElfMachineName, UnnamedMachineIsUnknownAndRecorded) {
  // Several of these are direct neighbours of named machines: 11 follows 10, 182 precedes 183, 259
  // follows 258 and 36901 precedes 36902. 65535 is the largest number the field can hold.
  for (uint16_t machine : {11, 121, 182, 259, 36901, 65535}) {
    UnsupportedItems ctx;
    EXPECT_EQ(elf_machine_name(machine, ctx), "Unknown") << machine;
    EXPECT_EQ(ctx.items(), Recorded{"elf machine: " + std::to_string(machine)});
  }
}

// ---- Program headers ----

ElfProgramHeader text_load_segment() {
  // An ordinary code segment that other tests copy and modify. Flags 5 are read (4) plus execute
  // (1), and filesz equals memsz, so nothing about the sample is unusual until a test changes it.
  ElfProgramHeader header;
  header.type = 1;
  header.flags = 5;
  header.offset = 0x1000;
  header.vaddr = 0x1000;
  header.paddr = 0x1000;
  header.filesz = 0x2fd;
  header.memsz = 0x2fd;
  header.align = 0x1000;
  return header;
}

// Renders one segment twice, with the bool argument choosing between names and raw numbers. Only
// the type and flags lines differ, since addresses and sizes are hexadecimal in both forms. The
// collector is shared on purpose here: it must still be empty after both calls.
TEST(ElfProgramHeader, RendersBothForms) {
  UnsupportedItems ctx;
  EXPECT_EQ(render_program_header(EM_X86_64, text_load_segment(), true, ctx),
            "p_type:    LOAD\n"
            "p_flags:   RX\n"
            "p_offset:  0x1000\n"
            "p_vaddr:   0x1000\n"
            "p_paddr:   0x1000\n"
            "p_filesz:  0x2fd\n"
            "p_memsz:   0x2fd\n"
            "p_align:   0x1000\n");
  EXPECT_EQ(render_program_header(EM_X86_64, text_load_segment(), false, ctx),
            "p_type:    0x1\n"
            "p_flags:   0x5\n"
            "p_offset:  0x1000\n"
            "p_vaddr:   0x1000\n"
            "p_paddr:   0x1000\n"
            "p_filesz:  0x2fd\n"
            "p_memsz:   0x2fd\n"
            "p_align:   0x1000\n");
  EXPECT_TRUE(ctx.items().empty());
}

// The near-identical pairs, 0x400040 with 0x400041 and 0x2d8 with 0x2d9, make a swap of vaddr and
// paddr or of filesz and memsz visible. In the usual sample those pairs are equal and a swap would
// go unnoticed. The alignment has all 64 bits set to catch any narrowing.
TEST(ElfProgramHeader, ShowsEveryFieldOnItsOwnLine) {
  ElfProgramHeader header{.type = 6,
                          .flags = 4,
                          .offset = 0x40,
                          .vaddr = 0x400040,
                          .paddr = 0x400041,
                          .filesz = 0x2d8,
                          .memsz = 0x2d9,
                          .align = 0xffffffffffffffff};
  UnsupportedItems ctx;
  EXPECT_EQ(render_program_header(EM_X86_64, header, true, ctx),
            "p_type:    PHDR\n"
            "p_flags:   R\n"
            "p_offset:  0x40\n"
            "p_vaddr:   0x400040\n"
            "p_paddr:   0x400041\n"
            "p_filesz:  0x2d8\n"
            "p_memsz:   0x2d9\n"
            "p_align:   0xffffffffffffffff\n");
}

// Flag bits, the complete line expected for them and the messages for the bits that have no
// letter.
struct PFlagsCase {
  uint32_t flags;
  const char* line;
  Recorded recorded;
};

// Letters appear in the order R, W, X whatever the bit values, so 6 gives RW. Bits without a
// letter are dropped from the line and reported together as one decimal number: 0x80000005 shows
// RX and leaves 0x80000000, which is 2147483648.
TEST(ElfProgramHeader, FlagLettersAndUnnamedBits) {
  const PFlagsCase cases[] = {
      {0, "p_flags:   \n", {}},
      {1, "p_flags:   X\n", {}},
      {2, "p_flags:   W\n", {}},
      {6, "p_flags:   RW\n", {}},
      {7, "p_flags:   RWX\n", {}},
      {0x80000005, "p_flags:   RX\n", {"Unsupported p_flags: 2147483648"}},
      {0x0ff00000, "p_flags:   \n", {"Unsupported p_flags: 267386880"}},
  };
  for (const auto& c : cases) {
    ElfProgramHeader header = text_load_segment();
    header.flags = c.flags;
    UnsupportedItems ctx;
    std::string text = render_program_header(EM_X86_64, header, true, ctx);
    // The newline at the end of the expected line matters most for the empty case: without it, a
    // bare label would also match a line that has letters after it.
    EXPECT_NE(text.find(c.line), std::string::npos) << c.flags << "\n" << text;
    EXPECT_EQ(ctx.items(), c.recorded) << c.flags;
  }
}

// The flags include a bit that the human-readable form would report. In the raw form nothing is
// looked up by name, so the numbers pass through unchanged and the collector stays empty.
TEST(ElfProgramHeader, RawFormRecordsNothing) {
  ElfProgramHeader header = text_load_segment();
  header.type = 0x6474e554;
  header.flags = 0x80000005;
  UnsupportedItems ctx;
  std::string text = render_program_header(EM_X86_64, header, false, ctx);
  EXPECT_TRUE(text.starts_with("p_type:    0x6474e554\np_flags:   0x80000005\n")) << text;
  EXPECT_TRUE(ctx.items().empty());
}

// One type number with its text in both forms. The test using it runs each row through the same
// function twice, switching only the bool.
struct PTypeCase {
  uint32_t type;
  const char* human;
  const char* raw;
};

// All rows use x86-64, for which the bounds 0x70000000 and 0x7fffffff are shown under their range
// names. Other machines may give the lower bound a name of its own, which the next test covers.
TEST(ElfProgramHeaderType, NamesEveryKnownType) {
  const PTypeCase cases[] = {
      {0, "NULL", "0x0"},
      {2, "DYNAMIC", "0x2"},
      {3, "INTERP", "0x3"},
      {4, "NOTE", "0x4"},
      {5, "SHLIB", "0x5"},
      {7, "TLS", "0x7"},
      {0x60000000, "LOOS", "0x60000000"},
      {0x6474e550, "GNU_EH_FRAME", "0x6474e550"},
      {0x6474e551, "GNU_STACK", "0x6474e551"},
      {0x6474e552, "GNU_RELRO", "0x6474e552"},
      {0x6474e553, "GNU_PROPERTY", "0x6474e553"},
      {0x6fffffff, "HIOS", "0x6fffffff"},
      {0x70000000, "LOPROC", "0x70000000"},
      {0x7fffffff, "HIPROC", "0x7fffffff"},
  };
  for (const auto& c : cases) {
    UnsupportedItems ctx;
    EXPECT_EQ(p_type_text(EM_X86_64, c.type, true, ctx), c.human);
    EXPECT_EQ(p_type_text(EM_X86_64, c.type, false, ctx), c.raw);
    EXPECT_TRUE(ctx.items().empty()) << c.type;
  }
}

// As the previous table, but with the machine as part of the key, because a processor-range type
// has no meaning without it.
struct MachinePTypeCase {
  uint16_t machine;
  uint32_t type;
  const char* human;
};

// Processor-range types are the machine's own; the same value elsewhere keeps the
// range's bound or stays unnamed. The OS-range ones are named whatever the machine.
TEST(ElfProgramHeaderType, NamesProcessorTypesByMachine) {
  // 0x70000000 shows the rule best: ARM and MIPS have names of their own for it, while x86-64 and
  // AArch64 fall back to LOPROC. 0x70000003 likewise differs between MIPS and RISC-V. Both MIPS
  // machine numbers share one set of names.
  const MachinePTypeCase cases[] = {
      {EM_ARM, 0x70000001, "ARM_EXIDX"},
      {EM_ARM, 0x70000000, "ARM_ARCHEXT"},
      {EM_MIPS, 0x70000000, "MIPS_REGINFO"},
      {EM_MIPS, 0x70000001, "MIPS_RTPROC"},
      {EM_MIPS, 0x70000002, "MIPS_OPTIONS"},
      {EM_MIPS_RS3_LE, 0x70000003, "MIPS_ABIFLAGS"},
      {EM_RISCV, 0x70000003, "RISCV_ATTRIBUTES"},
      {EM_AARCH64, 0x70000002, "AARCH64_MEMTAG_MTE"},
      {EM_X86_64, 0x70000000, "LOPROC"},
      {EM_AARCH64, 0x70000000, "LOPROC"},
      {EM_X86_64, 0x6474e553, "GNU_PROPERTY"},
      {EM_X86_64, 0x6474e554, "GNU_SFRAME"},
      {EM_X86_64, 0x65041580, "PAX_FLAGS"},
      {EM_AARCH64, 0x65a3dbe5, "OPENBSD_MUTABLE"},
      {EM_X86_64, 0x65a3dbe6, "OPENBSD_RANDOMIZE"},
      {EM_X86_64, 0x65a3dbe7, "OPENBSD_WXNEEDED"},
      {EM_X86_64, 0x65a3dbe8, "OPENBSD_NOBTCFI"},
      {EM_X86_64, 0x65a3dbe9, "OPENBSD_SYSCALLS"},
      {EM_X86_64, 0x65a41be6, "OPENBSD_BOOTDATA"},
  };
  for (const auto& c : cases) {
    UnsupportedItems ctx;
    EXPECT_EQ(p_type_text(c.machine, c.type, true, ctx), c.human) << c.machine << " " << c.type;
    EXPECT_TRUE(ctx.items().empty()) << c.type;
  }
  // The types are ones that a different machine does name or that lie next to named ones. x86-64
  // must not borrow 0x70000001 from ARM or MIPS, and ARM must not borrow 0x70000002 from MIPS or
  // AArch64.
  UnsupportedItems ctx;
  EXPECT_EQ(p_type_text(EM_X86_64, 0x70000001, true, ctx), "Unknown");
  EXPECT_EQ(p_type_text(EM_ARM, 0x70000002, true, ctx), "Unknown");
  // One collector gathers both messages. Items compare as a set, so the order of the two calls
  // plays no part.
  EXPECT_EQ(ctx.items(), (Recorded{"elf p_type: 1879048193", "elf p_type: 1879048194"}));
}

// Checks an unnamed type first through p_type_text and then through the full header. 0x6474e555 is
// one above the last named GNU type, and the message gives it in decimal as 1685382485.
TEST(ElfProgramHeaderType, UnnamedTypeIsUnknownAndRecorded) {
  UnsupportedItems ctx;
  EXPECT_EQ(p_type_text(EM_X86_64, 0x6474e555, true, ctx), "Unknown");
  EXPECT_EQ(ctx.items(), Recorded{"elf p_type: 1685382485"});
  ElfProgramHeader header = text_load_segment();
  header.type = 8;
  // A second collector keeps the message from the direct call out of this comparison, which
  // expects only type 8.
  UnsupportedItems header_ctx;
  EXPECT_TRUE(render_program_header(EM_X86_64, header, true, header_ctx).starts_with("p_type:    Unknown\n"));
  EXPECT_EQ(header_ctx.items(), Recorded{"elf p_type: 8"});
}

// ---- Section headers ----

ElfSectionHeader text_section() {
  // An ordinary code section. Address and offset hold the same number, 0x10f0 being 4336, so the
  // rendered lines show at once which field is hexadecimal and which is decimal. Flags 6 are
  // SHF_ALLOC (2) plus SHF_EXECINSTR (4).
  ElfSectionHeader header;
  header.name = 124;
  header.type = 1;
  header.flags = 6;
  header.addr = 0x10f0;
  header.offset = 4336;
  header.size = 511;
  header.link = 0;
  header.info = 0;
  header.addralign = 16;
  header.entsize = 0;
  return header;
}

// The name is passed in by the caller, and only the human-readable form uses it; the raw form
// prints the stored offset, 124. Both forms end with two spaces after the last newline, and the
// comparison requires them.
TEST(ElfSectionHeader, RendersBothForms) {
  UnsupportedItems ctx;
  EXPECT_EQ(render_section_header(62, ".text", text_section(), true, ctx),
            "sh_name:       .text\n"
            "sh_type:       SHT_PROGBITS\n"
            "sh_flags:      SHF_ALLOC SHF_EXECINSTR\n"
            "sh_addr:       0x10f0\n"
            "sh_offset:     4336\n"
            "sh_size:       511\n"
            "sh_link:       0\n"
            "sh_info:       0\n"
            "sh_addralign:  16\n"
            "sh_entsize:    0\n"
            "  ");
  EXPECT_EQ(render_section_header(62, ".text", text_section(), false, ctx),
            "sh_name:       124\n"
            "sh_type:       0x1\n"
            "sh_flags:      0x6\n"
            "sh_addr:       0x10f0\n"
            "sh_offset:     4336\n"
            "sh_size:       511\n"
            "sh_link:       0\n"
            "sh_info:       0\n"
            "sh_addralign:  16\n"
            "sh_entsize:    0\n"
            "  ");
  EXPECT_TRUE(ctx.items().empty());
}

// Gives link, info, alignment and entry size values that differ from one another, so a swapped
// pair shows up. The sizes are written here in hexadecimal and expected in decimal: 0x1000 becomes
// 4096 and 0x180 becomes 384. Zero flags leave the label with its padding and nothing after it.
TEST(ElfSectionHeader, ShowsLinkInfoAndSizesInDecimal) {
  ElfSectionHeader header{.name = 1,
                          .type = 2,
                          .flags = 0,
                          .addr = 0x8048000,
                          .offset = 0x1000,
                          .size = 0x180,
                          .link = 29,
                          .info = 47,
                          .addralign = 8,
                          .entsize = 24};
  UnsupportedItems ctx;
  EXPECT_EQ(render_section_header(3, ".symtab", header, true, ctx),
            "sh_name:       .symtab\n"
            "sh_type:       SHT_SYMTAB\n"
            "sh_flags:      \n"
            "sh_addr:       0x8048000\n"
            "sh_offset:     4096\n"
            "sh_size:       384\n"
            "sh_link:       29\n"
            "sh_info:       47\n"
            "sh_addralign:  8\n"
            "sh_entsize:    24\n"
            "  ");
}

// The padding after the label is kept and the type line follows directly, so an empty name neither
// shortens the output nor brings in a substitute text.
TEST(ElfSectionHeader, EmptyNameLeavesTheLabelAlone) {
  UnsupportedItems ctx;
  std::string text = render_section_header(62, "", text_section(), true, ctx);
  EXPECT_TRUE(text.starts_with("sh_name:       \nsh_type:")) << text;
}

// Section types are looked up by machine as well, so each row carries both numbers along with the
// name and the messages expected.
struct ShTypeCase {
  uint16_t machine;
  uint32_t type;
  const char* name;
  Recorded recorded;
};

// 0x70000001 is named on x86-64 and unknown on machine 3, while ARM still shows the common
// SHT_LOPROC for 0x70000000. The messages give machine and type in hexadecimal, so 40 appears as
// 0x28, because a type in the processor range can only be judged together with its machine.
TEST(ElfSectionHeader, SectionTypes) {
  const ShTypeCase cases[] = {
      {62, 0, "SHT_NULL", {}},
      {62, 3, "SHT_STRTAB", {}},
      {62, 8, "SHT_NOBITS", {}},
      {62, 11, "SHT_DYNSYM", {}},
      {62, 18, "SHT_SYMTAB_SHNDX", {}},
      {62, 0x6fff4c0c, "SHT_LLVM_LTO", {}},
      {62, 0x6ffffff6, "SHT_GNU_HASH", {}},
      {62, 0x6ffffffc, "SHT_SUNW_syminfo", {}},
      {62, 0x6fffffff, "SHT_GNU_VERSYM", {}},
      {62, 0x8fffffff, "SHT_HIUSER", {}},
      {40, 0x70000000, "SHT_LOPROC", {}},
      {62, 0x70000001, "SHT_X86_64_UNWIND", {}},
      {3, 0x70000001, "Unknown", {"elf e_machine: 0x3 sh_type: 0x70000001"}},
      {40, 0x70000003, "Unknown", {"elf e_machine: 0x28 sh_type: 0x70000003"}},
      {62, 12, "Unknown", {"elf e_machine: 0x3e sh_type: 0xc"}},
      {62, 13, "Unknown", {"elf e_machine: 0x3e sh_type: 0xd"}},
      {62, 0x6fff4c02, "Unknown", {"elf e_machine: 0x3e sh_type: 0x6fff4c02"}},
      {62, 0x6ffffff9, "Unknown", {"elf e_machine: 0x3e sh_type: 0x6ffffff9"}},
  };
  for (const auto& c : cases) {
    ElfSectionHeader header = text_section();
    header.type = c.type;
    UnsupportedItems ctx;
    std::string text = render_section_header(c.machine, ".x", header, true, ctx);
    // Starting the search with a newline ties the match to the beginning of a line, and ending it
    // with one rules out names that merely share a prefix.
    EXPECT_NE(text.find("\nsh_type:       " + std::string(c.name) + "\n"), std::string::npos)
        << c.type << "\n"
        << text;
    EXPECT_EQ(ctx.items(), c.recorded) << c.type;
  }
}

// A flag word, the space-separated names expected for it and the message for whatever bits are
// left over.
struct ShFlagsCase {
  uint64_t flags;
  const char* names;
  Recorded recorded;
};

// SHF_MASKOS and SHF_MASKPROC cover several bits and are named once when at least one of them is
// set: 0x00200002 and 0x0ff00000 both show SHF_MASKOS. Unnamed bits go into a single message. With
// all 64 bits set, the named flags and the two masks take 0xfff00ff7, which leaves
// 0xffffffff000ff008.
TEST(ElfSectionHeader, SectionFlags) {
  const ShFlagsCase cases[] = {
      {0, "", {}},
      {0x1, "SHF_WRITE", {}},
      {0x3, "SHF_WRITE SHF_ALLOC", {}},
      {0x30, "SHF_MERGE SHF_STRINGS", {}},
      {0x42, "SHF_ALLOC SHF_INFO_LINK", {}},
      {0x403, "SHF_WRITE SHF_ALLOC SHF_TLS", {}},
      {0xf80, "SHF_LINK_ORDER SHF_OS_NONCONFORMING SHF_GROUP SHF_TLS SHF_COMPRESSED", {}},
      {0x00200002, "SHF_ALLOC SHF_MASKOS", {}},
      {0x0ff00000, "SHF_MASKOS", {}},
      {0x01200000, "SHF_MASKOS", {}},
      {0x80000000, "SHF_MASKPROC", {}},
      {0xf0f00000, "SHF_MASKOS SHF_MASKPROC", {}},
      {0x8, "", {"elf sh_flags: 0x8"}},
      {0x100000002, "SHF_ALLOC", {"elf sh_flags: 0x100000000"}},
      {0xffffffffffffffff,
       "SHF_WRITE SHF_ALLOC SHF_EXECINSTR SHF_MERGE SHF_STRINGS SHF_INFO_LINK SHF_LINK_ORDER "
       "SHF_OS_NONCONFORMING SHF_GROUP SHF_TLS SHF_COMPRESSED SHF_MASKOS SHF_MASKPROC",
       {"elf sh_flags: 0xffffffff000ff008"}},
  };
  for (const auto& c : cases) {
    ElfSectionHeader header = text_section();
    header.flags = c.flags;
    UnsupportedItems ctx;
    std::string text = render_section_header(62, ".x", header, true, ctx);
    // An empty names string makes this the bare padded label between two newlines, so the rows
    // without names also fail if a name turns up.
    EXPECT_NE(text.find("\nsh_flags:      " + std::string(c.names) + "\n"), std::string::npos)
        << c.flags << "\n"
        << text;
    EXPECT_EQ(ctx.items(), c.recorded) << c.flags;
  }
}

// Type 12 and the flag bits 0x8 and 0x100000000 are each reported by the human-readable form in
// the tests above. The raw form must print them without a message, and without cutting the flags
// to 32 bits.
TEST(ElfSectionHeader, RawFormRecordsNothing) {
  ElfSectionHeader header = text_section();
  header.type = 12;
  header.flags = 0x100000008;
  UnsupportedItems ctx;
  std::string text = render_section_header(40, ".x", header, false, ctx);
  EXPECT_NE(text.find("sh_type:       0xc\nsh_flags:      0x100000008\n"), std::string::npos);
  EXPECT_TRUE(ctx.items().empty());
}

// ---- Symbol tables ----

// A file holding a symbol string table followed by a section-name string table. The
// symbol string table's last piece has no NUL inside the table (the NUL after it
// belongs to the section-name table).
class ElfSymbolTableTest : public testing::Test {
 protected:
  // Builds the bytes and cuts two adjoining tables from them. Their content is complete before
  // anything is constructed over it. Four sections exist, so 3 is the last valid index and 4 the
  // first one beyond the end, which the symbol cases use.
  ElfSymbolTableTest() {
    // The literal is split after \xff because the following c and d are hexadecimal digits and
    // would otherwise become part of the escape.
    static constexpr char STRINGS[] =
        "\0Scrt1.o\0__abi_tag\0crtstuff.c\0deregister_tm_clones\0ab\xff"
        "cd\0tail";
    static constexpr char SECTION_NAMES[] = "\0.text\0.bad\xff\0.data";
    // Subtracting 1 drops the NUL that the compiler appends, which leaves "tail" unterminated
    // within its table.
    const std::string strings(STRINGS, sizeof(STRINGS) - 1);
    // Here the full sizeof is kept, so the appended NUL belongs to the table and ".data" is
    // properly terminated.
    const std::string section_names(SECTION_NAMES, sizeof(SECTION_NAMES));
    bytes_.assign(strings.begin(), strings.end());
    bytes_.insert(bytes_.end(), section_names.begin(), section_names.end());
    elf_.is64 = true;
    elf_.file = ByteReader(bytes_, false);
    elf_.section_names = StringTable(Bytes(bytes_).subspan(strings.size()));
    elf_.sections.resize(4);
    elf_.sections[1].name = 1;   // .text
    elf_.sections[2].name = 7;   // .bad + invalid byte
    elf_.sections[3].name = 13;  // .data
    // The table stops at strings.size() although more bytes follow in the same buffer. A name
    // lookup that ran past this limit would find the NUL there and wrongly accept "tail".
    table_.strings = StringTable(Bytes(bytes_).first(strings.size()));
  }

  // The first offset that no longer lies in the symbol string table. It reads the table itself, so
  // it needs table_.strings to be set.
  uint32_t strings_end() const { return static_cast<uint32_t>(table_.strings->data().size()); }

  // Searches the whole buffer, but since the symbol strings come first, a position there is also
  // an offset into their table: "Scrt1.o" is at 1 and "__abi_tag" at 9. The first match wins,
  // which is why the cut name is looked up with its \xff; "ab" alone would be found inside
  // "__abi_tag". An absent name would give 0xffffffff after the cast.
  uint32_t string_offset(std::string_view name) const {
    std::string_view all(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    return static_cast<uint32_t>(all.find(name));
  }

  std::string human(UnsupportedItems& ctx) const {
    return render_symbol_table(table_, elf_, true, ctx);
  }
  std::string raw(UnsupportedItems& ctx) const { return render_symbol_table(table_, elf_, false, ctx); }

  // Declared before the two members that are built from it. Members are destroyed in reverse
  // order, so the bytes outlive both.
  std::vector<uint8_t> bytes_;
  ElfView elf_;
  ElfSymbolTable table_;
};

// The info byte holds the binding in its upper four bits and the type in its lower four, so 0x04
// is a local FILE symbol. Symbol 4 has no name of its own and shows .text, the name of section 1.
// The table ends without a newline after its last row.
TEST_F(ElfSymbolTableTest, RendersExecutableSymbols) {
  table_.symbols = {
      {},
      {.name = string_offset("Scrt1.o"), .info = 0x04, .shndx = 0xfff1},
      {.name = string_offset("__abi_tag"), .info = 0x01, .shndx = 19, .value = 0x23a0, .size = 32},
      {.name = string_offset("crtstuff.c"), .info = 0x04, .shndx = 0xfff1},
      {.name = 0, .info = 0x03, .shndx = 1, .value = 0x1060},
      {.name = string_offset("deregister_tm_clones"), .info = 0x02, .shndx = 13, .value = 0x1160},
  };
  UnsupportedItems ctx;
  EXPECT_EQ(human(ctx),
            "   Num: Value             Size Type    Bind   Vis       Ndx Name\n"
            "     0: 0x00000000000000     0 NOTYPE  LOCAL  DEFAULT   UND \n"
            "     1: 0x00000000000000     0 FILE    LOCAL  DEFAULT   ABS Scrt1.o\n"
            "     2: 0x000000000023a0    32 OBJECT  LOCAL  DEFAULT    19 __abi_tag\n"
            "     3: 0x00000000000000     0 FILE    LOCAL  DEFAULT   ABS crtstuff.c\n"
            "     4: 0x00000000001060     0 SECTION LOCAL  DEFAULT     1 .text\n"
            "     5: 0x00000000001160     0 FUNC    LOCAL  DEFAULT    13 deregister_tm_clones");
  EXPECT_TRUE(ctx.items().empty());
}

// The separator stands between symbols and not after the last one, and unlike the table form each
// block ends with a newline. Type 7 and index 0xffff in the second symbol would both be reported
// in the human-readable form; here they leave no message.
TEST_F(ElfSymbolTableTest, RawFormSeparatesBlocks) {
  table_.symbols = {
      {.name = 9, .info = 0x1, .other = 0, .shndx = 0x13, .value = 0x23a0, .size = 0x20},
      {.name = 0, .info = 0x17, .other = 0x80, .shndx = 0xffff, .value = 0xffffffffffffffff},
  };
  UnsupportedItems ctx;
  EXPECT_EQ(raw(ctx),
            "st_name:   0x9\n"
            "st_info:   0x1\n"
            "st_other:  0x0\n"
            "st_shndx:  0x13\n"
            "st_value:  0x23a0\n"
            "st_size:   0x20\n"
            "---\n"
            "st_name:   0x0\n"
            "st_info:   0x17\n"
            "st_other:  0x80\n"
            "st_shndx:  0xffff\n"
            "st_value:  0xffffffffffffffff\n"
            "st_size:   0x0\n");
  EXPECT_TRUE(ctx.items().empty());
}

// Without symbols the table is just its heading, again without a newline, and the raw form has
// nothing to print at all.
TEST_F(ElfSymbolTableTest, EmptyTable) {
  UnsupportedItems ctx;
  EXPECT_EQ(human(ctx), "   Num: Value             Size Type    Bind   Vis       Ndx Name");
  EXPECT_EQ(raw(ctx), "");
}

// A single symbol and the row expected for it. The label is used only in failure messages, so
// unlike the one in HeaderCase it may contain spaces.
struct SymbolCase {
  const char* what;
  // Cases set only the fields they care about with designated initializers; the rest keep their
  // defaults, which render as zero values.
  ElfSymbol symbol;
  // Everything after "     0: " on the symbol's line.
  std::string line;
  Recorded recorded;
};

// Runs every case as a table of one symbol, so each row has number 0. The rows cover three areas:
// splitting the info and other bytes, special section indexes, and finding the name.
TEST_F(ElfSymbolTableTest, SymbolLines) {
  // Given also to section symbols, where it must not appear: with index 3 the row shows .data, and
  // with index 0 or 4 it shows no name instead of falling back to this one.
  const uint32_t main_name = string_offset("__abi_tag");
  // 0xa6 splits into binding 10 and type 6, and 0x83 keeps only its low two bits, 3, for the
  // visibility. Column widths are minimums, so GNU_UNIQUE or a size of 123456 pushes the rest to
  // the right. Index 0xfeff is still an ordinary number, while 0xff00 and 0xffff are printed and
  // reported. Invalid UTF-8 cuts a symbol name to "ab" but empties a section name; offsets outside
  // the table give an empty name.
  const SymbolCase cases[] = {
      {"undefined global",
       {.name = main_name, .info = 0x12},
       "0x00000000000000     0 FUNC    GLOBAL DEFAULT   UND __abi_tag",
       {}},
      {"weak hidden",
       {.name = main_name, .info = 0x21, .other = 2, .shndx = 5},
       "0x00000000000000     0 OBJECT  WEAK   HIDDEN      5 __abi_tag",
       {}},
      {"internal",
       {.info = 0x00, .other = 1, .shndx = 1},
       "0x00000000000000     0 NOTYPE  LOCAL  INTERNAL    1 ",
       {}},
      {"protected with extra st_other bits",
       {.info = 0x10, .other = 0x83, .shndx = 0xfeff},
       "0x00000000000000     0 NOTYPE  GLOBAL PROTECTED 65279 ",
       {}},
      {"common",
       {.info = 0x15, .shndx = 0xfff2, .size = 8},
       "0x00000000000000     8 COMMON  GLOBAL DEFAULT   COM ",
       {}},
      {"tls and unique",
       {.info = 0xa6, .shndx = 20},
       "0x00000000000000     0 TLS     GNU_UNIQUE DEFAULT    20 ",
       {}},
      {"ifunc",
       {.info = 0x1a, .shndx = 13},
       "0x00000000000000     0 GNU_IFUNC GLOBAL DEFAULT    13 ",
       {}},
      {"reserved type and bind names",
       {.info = 0xcd, .shndx = 1},
       "0x00000000000000     0 LOPROC  HIOS   DEFAULT     1 ",
       {}},
      {"last type and bind names",
       {.info = 0xdf, .shndx = 1},
       "0x00000000000000     0 HIPROC  LOPROC DEFAULT     1 ",
       {}},
      {"unnamed type",
       {.info = 0x17, .shndx = 1},
       "0x00000000000000     0 Unknown GLOBAL DEFAULT     1 ",
       {"Unsupported st_type: 7"}},
      {"unnamed bind",
       {.info = 0x30, .shndx = 1},
       "0x00000000000000     0 NOTYPE  Unknown DEFAULT     1 ",
       {"Unsupported st_bind: 3"}},
      {"extended index escape",
       {.info = 0x00, .shndx = 0xffff},
       "0x00000000000000     0 NOTYPE  LOCAL  DEFAULT   65535 ",
       {"Unsupported OS-specific st_shndx: 65535"}},
      {"reserved index",
       {.info = 0x00, .shndx = 0xff00},
       "0x00000000000000     0 NOTYPE  LOCAL  DEFAULT   65280 ",
       {"Unsupported OS-specific st_shndx: 65280"}},
      {"wide size",
       {.info = 0x11, .shndx = 3, .size = 123456},
       "0x00000000000000 123456 OBJECT  GLOBAL DEFAULT     3 ",
       {}},
      {"full width value",
       {.info = 0x00, .shndx = 1, .value = 0xffffffff80001130},
       "0xffffffff80001130     0 NOTYPE  LOCAL  DEFAULT     1 ",
       {}},
      {"32-bit value",
       {.info = 0x00, .shndx = 1, .value = 0x80480a0},
       "0x000000080480a0     0 NOTYPE  LOCAL  DEFAULT     1 ",
       {}},
      {"section symbol named from its section",
       {.name = main_name, .info = 0x03, .shndx = 3},
       "0x00000000000000     0 SECTION LOCAL  DEFAULT     3 .data",
       {}},
      {"section symbol without a section",
       {.name = main_name, .info = 0x03, .shndx = 0},
       "0x00000000000000     0 SECTION LOCAL  DEFAULT   UND ",
       {}},
      {"section symbol beyond the section count",
       {.name = main_name, .info = 0x03, .shndx = 4},
       "0x00000000000000     0 SECTION LOCAL  DEFAULT     4 ",
       {}},
      {"section symbol with invalid UTF-8 name",
       {.info = 0x03, .shndx = 2},
       "0x00000000000000     0 SECTION LOCAL  DEFAULT     2 ",
       {}},
      {"name cut at invalid UTF-8",
       {.name = string_offset("ab\xff"), .shndx = 1},
       "0x00000000000000     0 NOTYPE  LOCAL  DEFAULT     1 ab",
       {}},
      {"name without NUL inside the table",
       {.name = string_offset("tail"), .shndx = 1},
       "0x00000000000000     0 NOTYPE  LOCAL  DEFAULT     1 ",
       {}},
      {"name offset just past the table",
       {.name = strings_end(), .shndx = 1},
       "0x00000000000000     0 NOTYPE  LOCAL  DEFAULT     1 ",
       {}},
      {"name offset far outside",
       {.name = 0xffffffff, .shndx = 1},
       "0x00000000000000     0 NOTYPE  LOCAL  DEFAULT     1 ",
       {}},
  };
  for (const auto& c : cases) {
    // Replaces the list instead of adding to it, while the string tables set up by the fixture are
    // kept for all cases.
    table_.symbols = {c.symbol};
    UnsupportedItems ctx;
    // The heading is repeated so that the entire output is compared. That also covers the trailing
    // space left by an empty name, which a search for part of the row could miss.
    EXPECT_EQ(human(ctx),
              "   Num: Value             Size Type    Bind   Vis       Ndx Name\n     0: " + c.line)
        << c.what;
    EXPECT_EQ(ctx.items(), c.recorded) << c.what;
  }
}

// Both string tables are optional. The first symbol depends on the symbol strings and the second
// on the section names, so the two rows cover one absent table each, and the remaining columns
// must be unaffected.
TEST_F(ElfSymbolTableTest, MissingStringTablesLeaveNamesEmpty) {
  table_.symbols = {{.name = string_offset("Scrt1.o"), .info = 0x04, .shndx = 0xfff1},
                    {.name = 0, .info = 0x03, .shndx = 1}};
  table_.strings.reset();
  elf_.section_names.reset();
  UnsupportedItems ctx;
  EXPECT_EQ(human(ctx),
            "   Num: Value             Size Type    Bind   Vis       Ndx Name\n"
            "     0: 0x00000000000000     0 FILE    LOCAL  DEFAULT   ABS \n"
            "     1: 0x00000000000000     0 SECTION LOCAL  DEFAULT     1 ");
}

// Each NUL becomes a newline, and bytes after the last NUL are written without one, so a leading
// NUL gives an empty first line and empty input gives nothing. Invalid UTF-8 drops the rest of its
// own piece only: "ok\xffbad" becomes "ok" and "next" still follows. The explicit lengths are
// needed because a string built from a plain literal would stop at its first NUL.
TEST(StringTableList, SplitsAtEveryNul) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("\0.text\0.data\0", 13), "\n.text\n.data\n"},
      {"", ""},
      {"no terminator", "no terminator"},
      {std::string("\0\0", 2), "\n\n"},
      {std::string("ok\xff" "bad\0next", 11), "ok\nnext"},
  };
  for (const auto& [table, expected] : cases) {
    std::vector<uint8_t> bytes(table.begin(), table.end());
    StringSink sink;
    append_nul_separated_lines(sink, bytes);
    EXPECT_EQ(sink.out(), expected);
  }
}

}  // namespace
}  // namespace tessel

// ---- The ELF constants checked against <elf.h> ----
// <elf.h> defines each identifier it knows as a macro, so it is included only below,
// after the lists were expanded once into our constants. The same expansion after it
// yields <elf.h>'s value for every identifier it defines, and our own constant for the
// few it lacks.

// The lists one lookup consults together form one family: a section type of one machine
// is looked up only after the common ones. The OS ABI lists of different machines share
// values on purpose and stay apart.
#define TESSEL_SECTION_TYPE_LISTS(X) TESSEL_ELF_SECTION_TYPES(X) TESSEL_ELF_X86_64_SECTION_TYPES(X)
// Ordinary special indexes and range limits go into one family, so a limit that repeats a special
// index's value fails the duplicate check.
#define TESSEL_SECTION_INDEX_LISTS(X) \
  TESSEL_ELF_SPECIAL_SECTION_INDEXES(X) TESSEL_ELF_SECTION_INDEX_LIMITS(X)

// The stringized id keeps its spelling even when <elf.h> defines it as a macro, whereas the id
// inside the cast is expanded. That is what lets one line give the same label with values from two
// sources. The list's own value column is ignored, and the trailing comma joins the entries into
// an initializer.
#define TESSEL_LISTED_CONSTANT(id, value, text) tessel::ListedConstant{#id, static_cast<uint64_t>(id)},
// Takes the name of a list macro without calling it, so the name can serve both as the label and
// as the call that produces the entries.
#define TESSEL_FAMILY(lists, flags) tessel::ConstantFamily{#lists, flags, {lists(TESSEL_LISTED_CONSTANT)}},
// Just text until it is used, so it can mention types declared further down. A new list has to be
// added here to be checked, with true only if its values are bits to be combined.
#define TESSEL_ALL_FAMILIES                                 \
  TESSEL_FAMILY(TESSEL_ELF_MACHINES, false)                 \
  TESSEL_FAMILY(TESSEL_ELF_FILE_TYPES, false)               \
  TESSEL_FAMILY(TESSEL_ELF_CLASSES, false)                  \
  TESSEL_FAMILY(TESSEL_ELF_DATA_ENCODINGS, false)           \
  TESSEL_FAMILY(TESSEL_ELF_OS_ABIS, false)                  \
  TESSEL_FAMILY(TESSEL_ELF_ARM_OS_ABIS, false)              \
  TESSEL_FAMILY(TESSEL_ELF_C6000_OS_ABIS, false)            \
  TESSEL_FAMILY(TESSEL_ELF_AMDGPU_OS_ABIS, false)           \
  TESSEL_FAMILY(TESSEL_ELF_PROGRAM_HEADER_TYPES, false)     \
  TESSEL_FAMILY(TESSEL_ELF_ARM_PROGRAM_HEADER_TYPES, false) \
  TESSEL_FAMILY(TESSEL_ELF_MIPS_PROGRAM_HEADER_TYPES, false) \
  TESSEL_FAMILY(TESSEL_ELF_AARCH64_PROGRAM_HEADER_TYPES, false) \
  TESSEL_FAMILY(TESSEL_ELF_RISCV_PROGRAM_HEADER_TYPES, false) \
  TESSEL_FAMILY(TESSEL_ELF_PROGRAM_HEADER_FLAGS, true)      \
  TESSEL_FAMILY(TESSEL_SECTION_TYPE_LISTS, false)           \
  TESSEL_FAMILY(TESSEL_ELF_SECTION_FLAGS, true)             \
  TESSEL_FAMILY(TESSEL_ELF_SYMBOL_TYPES, false)             \
  TESSEL_FAMILY(TESSEL_ELF_SYMBOL_BINDINGS, false)          \
  TESSEL_FAMILY(TESSEL_SECTION_INDEX_LISTS, false)

namespace tessel {
namespace {

// An identifier and the value it had where the list was expanded. The view refers to a string
// literal, so it stays valid for the whole run.
struct ListedConstant {
  std::string_view id;
  uint64_t value;
};

// The entries whose values must differ from one another, labelled with the name of the list macro
// for failure messages.
struct ConstantFamily {
  std::string_view lists;
  // Flag names each claim their bits, so no two may share one.
  bool flags;
  // Keeps the order of the lists, which lets the two expansions be compared index by index.
  std::vector<ListedConstant> constants;
};

// Has to stay above the <elf.h> include. Below it, both functions would pick up the same macros
// and the comparison would hold whatever our constants were.
std::vector<ConstantFamily> our_families() { return {TESSEL_ALL_FAMILIES}; }

}  // namespace
}  // namespace tessel

#include <elf.h>

namespace tessel {
namespace {

// The same body as our_families, but at this point the identifiers that <elf.h> defines are
// macros, so the values come from there.
std::vector<ConstantFamily> families_by_elf_h() { return {TESSEL_ALL_FAMILIES}; }

// Walks both expansions side by side and makes two kinds of check: every value matches its
// counterpart, and within a family no value occurs twice. A repeated value would make a lookup by
// number ambiguous.
TEST(ElfConstants, AgreeWithElfHAndNeverShareAValueInAFamily) {
  const std::vector<ConstantFamily> ours = our_families();
  const std::vector<ConstantFamily> by_elf_h = families_by_elf_h();
  // The loops use one index for both vectors, so a difference in size has to end the test here and
  // not be carried into an access out of range.
  ASSERT_EQ(ours.size(), by_elf_h.size());
  for (size_t f = 0; f < ours.size(); ++f) {
    const ConstantFamily& family = ours[f];
    // Adds the list's name to each failure in this round, since the messages below mention only
    // the identifier.
    SCOPED_TRACE(family.lists);
    ASSERT_EQ(family.constants.size(), by_elf_h[f].constants.size());
    // Both trackers start anew for each family. Equal values in different families are expected,
    // for instance in the OS ABI lists of different machines.
    std::set<uint64_t> values;
    uint64_t claimed_bits = 0;
    for (size_t i = 0; i < family.constants.size(); ++i) {
      const ListedConstant& constant = family.constants[i];
      EXPECT_EQ(constant.value, by_elf_h[f].constants[i].value) << constant.id;
      // insert reports false in second when the value is already present, so the failure names the
      // later of the two identifiers.
      EXPECT_TRUE(values.insert(constant.value).second) << constant.id << " repeats a value";
      if (family.flags) {
        // Distinct values are not enough for flags: 3 differs from 1 and 2 but overlaps both. Each
        // flag is therefore tested against the bits claimed so far and then added, so after 1 and
        // 2 the claimed bits are 3 and a following 4 passes.
        EXPECT_EQ(claimed_bits & constant.value, 0u) << constant.id << " shares a bit";
        claimed_bits |= constant.value;
      }
    }
  }
}

}  // namespace
}  // namespace tessel
