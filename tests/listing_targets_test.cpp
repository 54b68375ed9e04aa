// Annotated listings: operand targets named by the symbol that covers them, labels of
// stripped files, PLT entries and Mach-O stubs, and relocation lines in objects.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "disasm/line_text.hpp"
#include "disasm/operand_targets.hpp"
#include "disasm/target_names.hpp"
#include "planner/planner.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::children_of;
using testing::contents_of;
using Path = std::vector<std::string>;
using testing::read_fixture;

// The decision rests on the architecture, the mnemonic and the operand text alone; no instruction
// bytes are passed in.
TEST(ListingTargets, OperandTargetsAreReadFromTheEngineText) {
  struct Case {
    DisasmArch arch;
    const char* mnemonic;
    const char* operands;
    // Empty where the operands give no fixed address, such as a register, a memory operand based
    // on one, or a plain number.
    std::optional<OperandTarget> expected;
  };
  const uint64_t at = 0x1000;
  // A number counts as an address only where the mnemonic makes it one: `call 0x1015` has a
  // target, `push 0x10` has none. For rip operands the base is 0x1000 + 6, so 0x2e3a gives 0x3e40
  // and -0x10 gives 0xff6. On AArch64 the address is the last operand, after the register and bit
  // number of a `tbz`. Only `adrp` sets the third field, `page`, since its operand is the start of
  // a page and not an exact address.
  const Case cases[] = {
      {DisasmArch::X86_64, "call", "0x1015", OperandTarget{0x1015, TargetKind::Branch}},
      {DisasmArch::X86_64, "je", "0x1019", OperandTarget{0x1019, TargetKind::Branch}},
      {DisasmArch::X86_64, "bnd jmp", "0x1200", OperandTarget{0x1200, TargetKind::Branch}},
      {DisasmArch::X86_64, "loopne", "0xff0", OperandTarget{0xff0, TargetKind::Branch}},
      // Relative to the next instruction (the cases are 6 bytes long).
      {DisasmArch::X86_64, "lea", "rdx, [rip + 0x2e3a]", OperandTarget{0x3e40, TargetKind::Memory}},
      {DisasmArch::X86_64, "call", "qword ptr [rip - 0x10]", OperandTarget{0xff6, TargetKind::Memory}},
      {DisasmArch::X86_64, "add", "eax, dword ptr [rip]", OperandTarget{0x1006, TargetKind::Memory}},
      {DisasmArch::X86_64, "push", "0x10", std::nullopt},
      {DisasmArch::X86_64, "call", "rax", std::nullopt},
      {DisasmArch::X86_64, "jmp", "qword ptr [rax + 0x10]", std::nullopt},
      {DisasmArch::X86_32, "call", "0x2000", OperandTarget{0x2000, TargetKind::Branch}},
      {DisasmArch::X86_32, "call", "8", OperandTarget{0x8, TargetKind::Branch}},
      {DisasmArch::X86_32, "mov", "eax, dword ptr [0x2000]", std::nullopt},
      {DisasmArch::Arm64, "bl", "#0x4040", OperandTarget{0x4040, TargetKind::Branch}},
      {DisasmArch::Arm64, "b.eq", "#0x4018", OperandTarget{0x4018, TargetKind::Branch}},
      {DisasmArch::Arm64, "tbz", "w0, #1, #0x4020", OperandTarget{0x4020, TargetKind::Branch}},
      {DisasmArch::Arm64, "cbnz", "x0, #0x401c", OperandTarget{0x401c, TargetKind::Branch}},
      {DisasmArch::Arm64, "adrp", "x0, #0x4000", OperandTarget{0x4000, TargetKind::Address, true}},
      {DisasmArch::Arm64, "adr", "x1, #8", OperandTarget{0x8, TargetKind::Address}},
      {DisasmArch::Arm64, "ldr", "x0, #0x4014", OperandTarget{0x4014, TargetKind::Address}},
      {DisasmArch::Arm64, "ldr", "x0, [x1, #0x10]", std::nullopt},
      {DisasmArch::Arm64, "add", "x0, x1, #0x10", std::nullopt},
      {DisasmArch::Arm64, "mov", "x0, #0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mnemonic) + " " + c.operands);
    auto target = operand_target(c.arch, InstructionText{at, 6, c.mnemonic, c.operands});
    // Whether there is a target is settled first, as both optionals are dereferenced below.
    ASSERT_EQ(target.has_value(), c.expected.has_value());
    if (!target) continue;
    EXPECT_EQ(target->address, c.expected->address);
    EXPECT_EQ(target->kind, c.expected->kind);
    EXPECT_EQ(target->page, c.expected->page);
  }
}

TEST(ListingTargets, TheNearestSymbolBelowNamesAnAddressItCovers) {
  // Each symbol is a start address, an end address that is no longer covered, a name and a suffix.
  // The suffix is kept apart so that it can follow the name, as in "puts@plt".
  TargetNames names;
  names.add({0x1000, 0x1010, "sized", {}});
  names.add({0x1000, 0x1008, "alias", {}});  // the first added is kept, covering as far as either
  names.add({0x1020, 0x1100, "to_section_end", {}});
  names.add({0x1030, 0x1040, "puts", "@plt"});
  // Comes after the last `add` and before the first lookup, an order the other tests here keep as
  // well.
  names.finish();
  struct Case {
    uint64_t address;
    const char* expected;
  };
  // Only the nearest symbol below is asked. At 0x1044 that is `puts`, which ends at 0x1040, so
  // there is no name, although the wider `to_section_end` runs on to 0x1100. The rule keeps an
  // address after a small symbol from being credited to a larger one around it.
  const Case cases[] = {
      {0xfff, nullptr},                     // below every symbol
      {0x1000, " <sized>"},
      {0x100f, " <sized+0xf>"},
      {0x1010, nullptr},                    // past the sized symbol, before the next one
      {0x102f, " <to_section_end+0xf>"},
      {0x1030, " <puts@plt>"},
      {0x1044, nullptr},                    // the nearest symbol below does not cover it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const TargetSymbol* symbol = names.covering(c.address);
    ASSERT_EQ(symbol != nullptr, c.expected != nullptr);
    if (symbol == nullptr) continue;
    std::string text;
    // Writes the leading space and the angle brackets too, and adds the offset in hex only when it
    // is not zero: 0x100f is 0xf past 0x1000.
    append_target_name(text, *symbol, c.address);
    EXPECT_EQ(text, c.expected);
  }
}

// The listing of the section named `section` in a planned ELF tree.
std::string elf_listing(const Node& root, const std::string& section) {
  for (const Node& entry : children_of(child_at(root, {"02 Section Headers"}))) {
    // Entries are named by index and section, and the index may be padded ("1 .text", "02 .text"),
    // so the end of the name is matched. The space in front keeps ".text" from matching
    // ".rela.text".
    const std::string suffix = " " + section;
    if (entry.name.size() > suffix.size() && entry.name.ends_with(suffix)) {
      return contents_of(child_at(entry, {"disasm.s"}));
    }
  }
  ADD_FAILURE() << "no section " << section;
  return {};
}

// The lines of `text` that contain `part`, each with its line end.
std::string lines_with(const std::string& text, const std::string& part) {
  std::string lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line end runs to the end of the text; otherwise the line end is
    // included, so that results compare with the output of `line`.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    if (line.find(part) != std::string::npos) lines += line;
    start = end;
  }
  return lines;
}

// Builds an expected instruction line. The bytes and their padding fill 48 columns: "c3" is
// followed by 45 spaces and one more. The byte text may be at most 47 characters long, because the
// padding length is unsigned and would wrap around. `instruction` includes the trailing space that
// the listing writes after a mnemonic without operands, as in "ret ".
std::string line(const char* address, const char* bytes, const std::string& instruction) {
  std::string text = std::string(address) + ":\t " + bytes;
  return text + std::string(48 - std::string(bytes).size() - 1, ' ') + " " + instruction + "\n";
}

TEST(ListingTargets, StrippedLibrariesAreSplitAndNamedByDynsymAndTheirPltEntries) {
  // `headers` holds all the label lines of .text, and `calls` the lines of the first function that
  // name a PLT entry.
  struct Case {
    const char* fixture;
    std::string headers;
    std::string calls;
  };
  // The targets follow from the bytes. On x86-64, 0x149e + 5 + 0x8d is 0x1530; on AArch64 the
  // distance counts 4-byte words, so 0x10488 + 0x2e * 4 is 0x10540.
  const Case cases[] = {
      {"elf/plt_x86_64.so", "0000000000001490 <greet>:\n00000000000014c0 <greet_twice>:\n",
       line("149e", "e8 8d 00 00 00", "call 0x1530 <strcpy@plt>") +
           line("14a6", "e8 95 00 00 00", "call 0x1540 <puts@plt>")},
      {"elf/plt_i386.so", "0000000000001340 <greet>:\n0000000000001380 <greet_twice>:\n",
       line("1362", "e8 99 00 00 00", "call 0x1400 <strcpy@plt>") +
           line("136a", "e8 a1 00 00 00", "call 0x1410 <puts@plt>")},
      {"elf/plt_aarch64.so", "0000000000010474 <greet>:\n00000000000104a8 <greet_twice>:\n",
       line("10488", "2e 00 00 94", "bl #0x10540 <strcpy@plt>") +
           line("1048c", "31 00 00 94", "bl #0x10550 <puts@plt>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::vector<uint8_t> bytes = read_fixture(c.fixture);
    const Node root = plan_bytes(bytes, "root");
    const std::string text = elf_listing(root, ".text");
    EXPECT_EQ(lines_with(text, ">:\n"), c.headers);
    // A blank line separates functions, so cutting at the first one leaves only `greet`.
    EXPECT_EQ(lines_with(text.substr(0, text.find("\n\n")), "@plt>"), c.calls);
    // The PLT section gets the same names as labels, so a call can be followed to its entry by
    // searching for the name.
    const std::string plt = elf_listing(root, ".plt");
    EXPECT_NE(plt.find("<strcpy@plt>:\n"), std::string::npos);
    EXPECT_NE(plt.find("<puts@plt>:\n"), std::string::npos);
    // The plain form keeps the classic listing: no .symtab, no labels, no names.
    const std::string plain = elf_listing(plan_bytes(bytes, "root", PlanOptions{.plain_listings = true}), ".text");
    // No "<" at all rules out both labels and operand names.
    EXPECT_EQ(lines_with(plain, "<"), "");
  }
}

TEST(ListingTargets, LinkedCodeNamesCallsAndPcRelativeData) {
  const std::vector<uint8_t> bytes = read_fixture("elf/x86_64_pie");
  const std::string text = elf_listing(plan_bytes(bytes, "root"), ".text");
  // The displacement is negative: 0x1102 + 5 - 0xd7 is 0x1030, the PLT entry. A direct call
  // already shows its address, so only the name is added.
  EXPECT_EQ(lines_with(text, "<__cxa_finalize@plt>"), line("1102", "e8 29 ff ff ff", "call 0x1030 <__cxa_finalize@plt>"));
  EXPECT_EQ(lines_with(text, "jmp 0x"), line("1124", "e9 77 ff ff ff", "jmp 0x10a0 <register_tm_clones>"));
  // A call through memory names the slot it reads, not the function it reaches: 0x105b + 6 +
  // 0x2f5f is 0x3fc0. The operand does not show that address, so it is written after "#" in front
  // of the name.
  EXPECT_EQ(lines_with(text, "<__libc_start_main@got>"),
            line("105b", "ff 15 5f 2f 00 00", "call qword ptr [rip + 0x2f5f]  # 0x3fc0 <__libc_start_main@got>"));
  // Selects the branches into the middle of a function. Memory operands do not match because the
  // disassembler writes them with spaces, as "+ 0x". For the first line, 0x1081 + 2 + 0x15 is
  // 0x1098, which lies 0x28 into deregister_tm_clones.
  EXPECT_EQ(lines_with(text, "+0x"), line("1081", "74 15", "je 0x1098 <deregister_tm_clones+0x28>") +
                                         line("108d", "74 09", "je 0x1098 <deregister_tm_clones+0x28>") +
                                         line("10c2", "74 14", "je 0x10d8 <register_tm_clones+0x38>") +
                                         line("10ce", "74 08", "je 0x10d8 <register_tm_clones+0x38>") +
                                         line("10eb", "75 2b", "jne 0x1118 <__do_global_dtors_aux+0x38>") +
                                         line("10f9", "74 0c", "je 0x1107 <__do_global_dtors_aux+0x27>"));
  EXPECT_NE(text.find("add eax, dword ptr [rip + 0x2ede]  # 0x4010 <counter>\n"), std::string::npos);
}

TEST(ListingTargets, ObjectListingsShowEachRelocationAfterTheInstructionItPatches) {
  const std::vector<uint8_t> bytes = read_fixture("elf/x86_64_object.o");
  const std::string text = elf_listing(plan_bytes(bytes, "root"), ".text");
  // Compares the whole first function up to its blank line. The patched field starts at 5, two
  // bytes into the instruction at 3, and ends at 9, where rip points. The addend of -4 cancels the
  // distance from 5 to 9, so the operand names plain `counter`, while the relocation line keeps
  // the raw "counter-0x4".
  EXPECT_EQ(text.substr(0, text.find("\n\n") + 1),
            "0000000000000000 <add>:\n" + line("0", "8d 04 37", "lea eax, [rdi + rsi]") +
                line("3", "03 05 00 00 00 00", "add eax, dword ptr [rip]  # 0x9 <counter>") +
                "\t\t\t5: R_X86_64_PC32\tcounter-0x4\n" + line("9", "c3", "ret "));
  // One line per entry of .rela.text, as readelf -r lists them.
  EXPECT_EQ(lines_with(text, "\t\t\t"), "\t\t\t5: R_X86_64_PC32\tcounter-0x4\n"
                                       "\t\t\tc: R_X86_64_PC32\tcounter-0x4\n"
                                       "\t\t\t16: R_X86_64_PC32\tcounter-0x4\n");
}

TEST(ListingTargets, MachOObjectListingsShowTheirSectionRelocations) {
  const std::vector<uint8_t> bytes = read_fixture("macho/obj_arm64.o");
  const Node root = plan_bytes(bytes, "root");
  // Node names carry their index, so this path also fixes the order of the segments and sections.
  const std::string text = contents_of(child_at(root, {"02 Segments", "1 __TEXT", "0 __text", "__text.s"}));
  // As llvm-objdump --macho -r lists the section's entries, in address order.
  EXPECT_EQ(lines_with(text, "\t\t\t"), "\t\t\t4: ARM64_RELOC_PAGE21\t_counter\n"
                                       "\t\t\t8: ARM64_RELOC_PAGEOFF12\t_counter\n"
                                       "\t\t\t1c: ARM64_RELOC_PAGE21\tl_.str\n"
                                       "\t\t\t20: ARM64_RELOC_PAGEOFF12\tl_.str\n"
                                       "\t\t\t24: ARM64_RELOC_BRANCH26\t_puts\n"
                                       "\t\t\t28: ARM64_RELOC_PAGE21\t_counter\n"
                                       "\t\t\t2c: ARM64_RELOC_PAGEOFF12\t_counter\n");
  // The unlinked bytes encode a branch to the instruction itself, 0x24. The name can therefore
  // come only from the relocation, which must follow on the very next line.
  EXPECT_NE(text.find(line("24", "00 00 00 94", "bl #0x24 <_puts>") + "\t\t\t24: ARM64_RELOC_BRANCH26\t_puts\n"),
            std::string::npos);
  const Node plain = plan_bytes(bytes, "root", PlanOptions{.plain_listings = true});
  EXPECT_EQ(lines_with(contents_of(child_at(plain, {"02 Segments", "1 __TEXT", "0 __text", "__text.s"})), "\t\t\t"), "");
}

TEST(ListingTargets, MachOCallsToStubsAreNamedByTheImportedSymbol) {
  const std::vector<uint8_t> bytes = read_fixture("macho/exe_x86_64");
  const Node root = plan_bytes(bytes, "root");
  const std::string text = contents_of(child_at(root, {"02 Segments", "1 __TEXT", "0 __text", "__text.s"}));
  // The call lands on the stub, at 0x1000005fb + 5 + 0xc = 0x10000060c. The suffix tells the stub
  // from the imported function itself.
  EXPECT_EQ(lines_with(text, "@stub>"), line("1000005fb", "e8 0c 00 00 00", "call 0x10000060c <_puts@stub>"));
  EXPECT_NE(text.find("dword ptr [rip + 0x2a1b]  # 0x100003008 <_counter>\n"), std::string::npos);
}

// The annotated line of one instruction, as append_annotated_line writes it.
std::string annotated(DisasmArch arch, uint64_t address, const std::vector<uint8_t>& bytes, const char* mnemonic,
                      const char* operands, const ListingNotes& notes) {
  std::string out;
  append_annotated_line(out, arch, ListingLine{address, Bytes(bytes), mnemonic, operands}, notes);
  return out;
}

TEST(ListingTargets, PcRelativeOperandsGetTheirAddressNamedOrNot) {
  TargetNames names;
  names.add({0x2000, 0x2010, "counter", {}});
  names.finish();
  // The names are moved into a shared, constant table after `finish`; the empty list means there
  // are no relocations.
  const ListingNotes notes{std::make_shared<const TargetNames>(std::move(names)), {}};
  struct Case {
    DisasmArch arch;
    const char* mnemonic;
    const char* operands;
    const char* tail;  // what follows the operands
  };
  // The first case is 0x1006 + 0xffe = 0x2004, four bytes into `counter`. The second, 0x1006 +
  // 0xe4c = 0x1e52, has no symbol, but its address is still written because the operand does not
  // show it. A direct call to the same address adds nothing, as the number is already there. For
  // the pc loads, ARM gives 0x1000 + 8 + 4 and Thumb 0x1000 + 4 + 4.
  const Case cases[] = {
      // The next instruction is at 0x1006.
      {DisasmArch::X86_64, "lea", "rax, [rip + 0xffe]", "  # 0x2004 <counter+0x4>"},
      {DisasmArch::X86_64, "lea", "rax, [rip + 0xe4c]", "  # 0x1e52"},
      {DisasmArch::X86_64, "call", "0x1e52", ""},
      // ARM reads from the instruction's address plus 8, Thumb plus 4, aligned down.
      {DisasmArch::Arm, "ldr", "r1, [pc, #4]", "  # 0x100c"},
      {DisasmArch::Thumb, "ldr", "r1, [pc, #4]", "  # 0x1008"},
      // AArch64 operands are the address already: a name adds it, nothing else does.
      {DisasmArch::Arm64, "adrp", "x0, #0x2000", "  # 0x2000 <counter>"},
      {DisasmArch::Arm64, "adrp", "x0, #0x3000", ""},
      {DisasmArch::Arm64, "ldr", "x0, #0x1ff8", ""},
  };
  // Zeros will do, because the mnemonic and operands are passed in as text; the bytes matter only
  // for their count, which sets where the next instruction starts.
  const std::vector<uint8_t> bytes(6, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mnemonic) + " " + c.operands);
    const std::string text = annotated(c.arch, 0x1000, bytes, c.mnemonic, c.operands, notes);
    // Everything after the operands is compared, line end included, so an unexpected note fails
    // the test even where the tail is empty.
    EXPECT_EQ(text.substr(text.find(c.operands) + std::string(c.operands).size()), std::string(c.tail) + "\n");
  }
  // The plain form adds nothing.
  const std::string plain = annotated(DisasmArch::X86_64, 0x1000, bytes, "lea", "rax, [rip + 0xe4c]", *no_notes());
  EXPECT_TRUE(plain.ends_with("lea rax, [rip + 0xe4c]\n")) << plain;
}

TEST(ListingTargets, ARelocationAtTheOperandNamesItsTarget) {
  // Low addresses as in an object file, where unlinked operands also land. `f` covers all the
  // instructions below, so a lookup by address alone would name it wrongly.
  TargetNames names;
  names.add({0x0, 0x40, "f", {}});
  names.add({0x40, 0x50, "message", {}});
  names.finish();
  using Base = RelocationTarget::Base;
  struct Case {
    const char* what;
    DisasmArch arch;
    uint64_t address;
    size_t size;
    const char* mnemonic;
    const char* operands;
    // Where the patched field starts, the text of the relocation line, and the target, if there is
    // one. The target holds a name, an addend, the base it is measured from and, for a section,
    // its address.
    RelocationNote relocation;
    const char* tail;
  };
  // The offset shown is the operand's address, less the field's address, plus the addend. The
  // first call gives 0x15 - 0x11 - 4 = 0, plain `puts`; the load gives 0x26 - 0x22 + 4 = 8; the
  // negative case gives 4 - 8 = -4. For `adrp` both addresses are first cut to their page, leaving
  // the addend 0x10. With Base::Zero nothing is subtracted. The section cases look up the address:
  // 0x46 lies in `message`, while 0x56 has no symbol and is shown from the section's start, 0x50.
  const Case cases[] = {
      {"x86-64 call, addend the bias", DisasmArch::X86_64, 0x10, 5, "call", "0x15",
       {0x11, "R_X86_64_PLT32\tputs-0x4", RelocationTarget{"puts", -4}}, " <puts>"},
      {"x86-64 load with an offset", DisasmArch::X86_64, 0x20, 6, "mov", "eax, dword ptr [rip]",
       {0x22, "R_X86_64_PC32\ttable+0x4", RelocationTarget{"table", 4}}, "  # 0x26 <table+0x8>"},
      {"x86-64 store of an immediate, bias -8", DisasmArch::X86_64, 0x20, 10, "mov",
       "dword ptr [rip], 5", {0x22, "R_X86_64_PC32\tcounter-0x8", RelocationTarget{"counter", -8}},
       "  # 0x2a <counter>"},
      {"i386 call, addend in the bytes", DisasmArch::X86_32, 0x10, 5, "call", "0x11",
       {0x11, "R_386_PLT32\tputs", RelocationTarget{"puts", 0}}, " <puts>"},
      {"AArch64 adrp, a page off the place", DisasmArch::Arm64, 0x24, 4, "adrp", "x0, #0",
       {0x24, "R_AARCH64_ADR_PREL_PG_HI21\t.rodata+0x10", RelocationTarget{".rodata", 0x10}},
       "  # 0x0 <.rodata+0x10>"},
      {"Thumb bl, -4 in the bytes", DisasmArch::Thumb, 0x8, 4, "bl", "0x8",
       {0x8, "R_ARM_THM_CALL\tputs", RelocationTarget{"puts", 0}}, " <puts>"},
      {"Mach-O armv7 bl, the target as from zero", DisasmArch::Thumb, 0x22, 4, "bl", "0x0",
       {0x22, "ARM_THUMB_RELOC_BR22\t_puts", RelocationTarget{"_puts", 0, Base::Zero}}, " <_puts>"},
      {"negative offset", DisasmArch::X86_64, 0x10, 5, "call", "0x15",
       {0x11, "R_X86_64_PC32\tf-0x8", RelocationTarget{"f", -8}}, " <f-0x4>"},
      {"section-relative, a symbol covers it", DisasmArch::X86_64, 0x14, 7, "lea", "rdi, [rip + 0x2b]",
       {0x17, "X86_64_RELOC_SIGNED\t3 (__TEXT,__cstring)", RelocationTarget{"__cstring", 0, Base::Place, 0x40}},
       "  # 0x46 <message+0x6>"},
      {"section-relative, none covers it", DisasmArch::X86_64, 0x14, 7, "lea", "rdi, [rip + 0x3b]",
       {0x17, "X86_64_RELOC_SIGNED\t3 (__TEXT,__cstring)", RelocationTarget{"__cstring", 0, Base::Place, 0x50}},
       "  # 0x56 <__cstring+0x6>"},
      {"a relocation without a symbol leaves the covering symbol", DisasmArch::X86_64, 0x10, 5, "call",
       "0x15", {0x11, "R_X86_64_PC32\t-0x4", std::nullopt}, " <f+0x15>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The finished names are copied for each case, since the loop needs them again; only the
    // single relocation differs.
    const ListingNotes notes{std::make_shared<const TargetNames>(names), {c.relocation}};
    const std::vector<uint8_t> bytes(c.size, 0);
    const std::string text = annotated(c.arch, c.address, bytes, c.mnemonic, c.operands, notes);
    // The tail ends at the first line end, because the relocation line comes after it in the same
    // text.
    const std::string after = text.substr(text.find(c.operands) + std::string(c.operands).size());
    EXPECT_EQ(after.substr(0, after.find('\n')), c.tail);
    // The relocation line still follows.
    EXPECT_TRUE(text.ends_with(": " + c.relocation.text + "\n")) << text;
  }
}

// The listing of a Mach-O section, annotated or plain.
std::string macho_listing(const std::vector<uint8_t>& bytes, const Path& path, bool plain = false) {
  // Follows the path from the root and has nothing specific to Mach-O in it, so the ELF cases
  // below use it too. The tree is a temporary that lives until the end of this statement; the text
  // is returned as a string of its own.
  return contents_of(child_at(plan_bytes(bytes, "root", PlanOptions{.plain_listings = plain}), path));
}

TEST(ListingTargets, CallsInObjectsAndKextsNameTheRelocatedSymbol) {
  struct Case {
    const char* fixture;
    Path path;
    std::string lines;
  };
  const Path macho_text = {"02 Segments", "1 __TEXT", "0 __text", "__text.s"};
  // In unlinked code the printed address is often just a by-product of the encoding: the i386 call
  // is 0x34 + 5 - 0x39 = 0, and the kext's is 0x204 + 5 = 0x209. The relocation gives the name in
  // each. The C++ case shows the demangled name at the operand but the mangled one in the
  // relocation line. On s390x the operand counts from the instruction's start, so 0x20 - 0x22 + 2
  // = 0 names plain `counter`.
  const Case cases[] = {
      {"macho/obj_x86_64.o", macho_text,
       line("14", "48 8d 3d 15 00 00 00", "lea rdi, [rip + 0x15]  # 0x30 <__cstring>") +
           "\t\t\t17: X86_64_RELOC_SIGNED\t3 (__TEXT,__cstring)\n" +
           line("1b", "e8 00 00 00 00", "call 0x20 <_puts>") + "\t\t\t1c: X86_64_RELOC_BRANCH\t_puts\n" +
           line("20", "8b 05 00 00 00 00", "mov eax, dword ptr [rip]  # 0x26 <_counter>")},
      {"macho/obj_i386.o", macho_text,
       line("34", "e8 c7 ff ff ff", "call 0 <_puts>") + "\t\t\t35: GENERIC_RELOC_VANILLA\t_puts\n"},
      {"macho/obj_armv7.o", macho_text,
       line("22", "ff f7 ed ff", "bl 0x0 <_puts>") + "\t\t\t22: ARM_THUMB_RELOC_BR22\t_puts\n"},
      {"macho/kext_call_x86_64", {"02 Segments", "0 __TEXT", "0 __text", "__text.s"},
       line("204", "e8 00 00 00 00", "call 0x209 <_IOLog>") + "\t\t\t205: X86_64_RELOC_BRANCH\t_IOLog\n"},
      {"elf/notes_comdat.o", {"02 Section Headers", "02 .text", "disasm.s"},
       line("e", "e8 00 00 00 00", "call 0x13 <int twice<int>(int)>") +
           "\t\t\tf: R_X86_64_PLT32\t_Z5twiceIiET_S0_-0x4\n"},
      {"elf/relocs_s390x.o", {"02 Section Headers", "2 .text", "disasm.s"},
       line("20", "c4 18 00 00 00 00", "lgrl %r1, 0x20  # 0x20 <counter>") +
           "\t\t\t22: R_390_GOTENT\tcounter+0x2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string text = macho_listing(read_fixture(c.fixture), c.path);
    // The expected lines are searched for as one block, so each relocation line must directly
    // follow its instruction.
    EXPECT_NE(text.find(c.lines), std::string::npos) << text;
  }
}

TEST(ListingTargets, ThumbFunctionStartsAreThumbFunctionsAtTheEvenAddress) {
  // LC_FUNCTION_STARTS holds 0x4201, 0x420c and 0x4215: _main and the function
  // without a symbol are Thumb code, _arm_add is ARM code.
  const std::vector<uint8_t> bytes = read_fixture("macho/exe_armv7_thumb_starts");
  // The low bit of a function start marks Thumb code and is not part of the address: 0x4201 stands
  // for 0x4200 and 0x4215 for 0x4214. If the bit were lost, the two-byte instructions would be
  // decoded as four-byte ARM ones.
  const Path text = {"02 Segments", "1 __TEXT", "0 __text", "__text.s"};
  // Builds the whole expected listing, in which only the text of the call differs between the two
  // forms. The function at 0x4214 has no symbol, so only a blank line sets it apart.
  auto listing = [](const std::string& call) {
    return "_main:\n" + line("4200", "80 b5", "push {r7, lr}") + line("4202", "6f 46", "mov r7, sp") +
           line("4204", "00 f0 06 f8", call) + line("4208", "80 bd", "pop {r7, pc}") + line("420a", "00 bf", "nop ") +
           "\n_arm_add:\n" + line("420c", "01 00 80 e0", "add r0, r0, r1") + line("4210", "1e ff 2f e1", "bx lr") +
           "\n" + line("4214", "00 18", "adds r0, r0, r0") + line("4216", "70 47", "bx lr");
  };
  // The call goes to 0x4204 + 4 + 6 * 2 = 0x4214. No symbol starts there, so the nearest one
  // below, _arm_add at 0x420c, names it with an offset, even though a new function begins at that
  // address.
  EXPECT_EQ(macho_listing(bytes, text), listing("bl 0x4214 <_arm_add+0x8>"));
  // The plain form loses only the operand's name; the labels, the split into functions and the
  // change between Thumb and ARM stay.
  EXPECT_EQ(macho_listing(bytes, text, true), listing("bl 0x4214"));
  const Path functions = {"02 Segments", "2 __LINKEDIT", "1 LC_FUNCTION_STARTS", "functions.list"};
  // The list also shows the addresses without the Thumb bit, and the function without a symbol has
  // an address but no name.
  EXPECT_EQ(macho_listing(bytes, functions),
            "0x0000000000004200: _main\n0x000000000000420c: _arm_add\n0x0000000000004214");
}

TEST(ListingTargets, HeaderSymbolsNameNoTargets) {
  // A stripped executable keeps __mh_execute_header, in __text at the header's address.
  const std::vector<uint8_t> bytes = read_fixture("macho/exe_stripped_x86_64");
  const std::string text = macho_listing(bytes, {"02 Segments", "1 __TEXT", "0 __text", "__text.s"});
  // The second call stays inside __text, where no function symbol is left. It must remain a bare
  // address: if the header symbol counted, it would be named as a large offset from
  // __mh_execute_header. The first call still gets its name from the imported stub.
  EXPECT_EQ(lines_with(text, "call"), line("10000059b", "e8 1c 00 00 00", "call 0x1000005bc <_puts@stub>") +
                                          line("1000005a2", "e8 09 00 00 00", "call 0x1000005b0"));
}

TEST(ListingTargets, StubSectionsAreListedWithANameLinePerStub) {
  const std::vector<uint8_t> bytes = read_fixture("macho/exe_x86_64");
  const Path stubs = {"02 Segments", "1 __TEXT", "1 __stubs", "__stubs.s"};
  // The slot read by the stub is at 0x10000060c + 6 + 0x29ee = 0x100003000. No symbol covers it,
  // so the annotated form shows the address alone.
  const std::string stub = line("10000060c", "ff 25 ee 29 00 00", "jmp qword ptr [rip + 0x29ee]");
  // The line end is taken off so that the address note can be added to the same line, below the
  // stub's name line.
  EXPECT_EQ(macho_listing(bytes, stubs), "_puts@stub:\n" + stub.substr(0, stub.size() - 1) + "  # 0x100003000\n");
  // The plain form has neither the name line nor the address note.
  EXPECT_EQ(macho_listing(bytes, stubs, true), stub);
  const std::string helper = macho_listing(bytes, {"02 Segments", "1 __TEXT", "2 __stub_helper", "__stub_helper.s"});
  // The helper section is named like ordinary code: its `lea` reaches a data symbol, shown with
  // both address and name.
  EXPECT_NE(helper.find("lea r11, [rip + 0x29f5]  # 0x100003010 <__dyld_private>\n"), std::string::npos) << helper;
}

}  // namespace
}  // namespace tessel
