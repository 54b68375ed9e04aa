// Annotated listings: operand targets named by the symbol that covers them, labels of
// stripped files, PLT entries and Mach-O stubs, and relocation lines in objects.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "disasm/operand_targets.hpp"
#include "disasm/target_names.hpp"
#include "planner/planner.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::children_of;
using testing::contents_of;
using testing::read_fixture;

TEST(ListingTargets, OperandTargetsAreReadFromTheEngineText) {
  struct Case {
    DisasmArch arch;
    const char* mnemonic;
    const char* operands;
    std::optional<OperandTarget> expected;
  };
  const uint64_t at = 0x1000;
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
      {DisasmArch::Arm64, "adrp", "x0, #0x4000", OperandTarget{0x4000, TargetKind::Memory}},
      {DisasmArch::Arm64, "adr", "x1, #8", OperandTarget{0x8, TargetKind::Memory}},
      {DisasmArch::Arm64, "ldr", "x0, #0x4014", OperandTarget{0x4014, TargetKind::Memory}},
      {DisasmArch::Arm64, "ldr", "x0, [x1, #0x10]", std::nullopt},
      {DisasmArch::Arm64, "add", "x0, x1, #0x10", std::nullopt},
      {DisasmArch::Arm64, "mov", "x0, #0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mnemonic) + " " + c.operands);
    auto target = operand_target(c.arch, InstructionText{at, 6, c.mnemonic, c.operands});
    ASSERT_EQ(target.has_value(), c.expected.has_value());
    if (!target) continue;
    EXPECT_EQ(target->address, c.expected->address);
    EXPECT_EQ(target->kind, c.expected->kind);
  }
}

TEST(ListingTargets, TheNearestSymbolBelowNamesAnAddressItCovers) {
  TargetNames names;
  names.add({0x1000, 0x1010, "sized", {}});
  names.add({0x1000, 0x1008, "alias", {}});  // the first added is kept, covering as far as either
  names.add({0x1020, 0x1100, "to_section_end", {}});
  names.add({0x1030, 0x1040, "puts", "@plt"});
  names.finish();
  struct Case {
    uint64_t address;
    const char* expected;
  };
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
    append_target_name(text, *symbol, c.address);
    EXPECT_EQ(text, c.expected);
  }
}

// The listing of the section named `section` in a planned ELF tree.
std::string elf_listing(const Node& root, const std::string& section) {
  for (const Node& entry : children_of(child_at(root, {"02 Section Headers"}))) {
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
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    if (line.find(part) != std::string::npos) lines += line;
    start = end;
  }
  return lines;
}

std::string line(const char* address, const char* bytes, const char* instruction) {
  std::string text = std::string(address) + ":\t " + bytes;
  return text + std::string(48 - std::string(bytes).size() - 1, ' ') + " " + instruction + "\n";
}

TEST(ListingTargets, StrippedLibrariesAreSplitAndNamedByDynsymAndTheirPltEntries) {
  struct Case {
    const char* fixture;
    std::string headers;
    std::string calls;
  };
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
    EXPECT_EQ(lines_with(text.substr(0, text.find("\n\n")), "@plt>"), c.calls);
    const std::string plt = elf_listing(root, ".plt");
    EXPECT_NE(plt.find("<strcpy@plt>:\n"), std::string::npos);
    EXPECT_NE(plt.find("<puts@plt>:\n"), std::string::npos);
    // The plain form keeps the classic listing: no .symtab, no labels, no names.
    const std::string plain = elf_listing(plan_bytes(bytes, "root", PlanOptions{.plain_listings = true}), ".text");
    EXPECT_EQ(lines_with(plain, "<"), "");
  }
}

TEST(ListingTargets, LinkedCodeNamesCallsAndPcRelativeData) {
  const std::vector<uint8_t> bytes = read_fixture("elf/x86_64_pie");
  const std::string text = elf_listing(plan_bytes(bytes, "root"), ".text");
  EXPECT_EQ(lines_with(text, "<__cxa_finalize@plt>"), line("1102", "e8 29 ff ff ff", "call 0x1030 <__cxa_finalize@plt>"));
  EXPECT_EQ(lines_with(text, "jmp 0x"), line("1124", "e9 77 ff ff ff", "jmp 0x10a0 <register_tm_clones>"));
  EXPECT_EQ(lines_with(text, "<__libc_start_main@got>"),
            line("105b", "ff 15 5f 2f 00 00", "call qword ptr [rip + 0x2f5f]  # 0x3fc0 <__libc_start_main@got>"));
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
  EXPECT_EQ(text.substr(0, text.find("\n\n") + 1),
            "0000000000000000 <add>:\n" + line("0", "8d 04 37", "lea eax, [rdi + rsi]") +
                line("3", "03 05 00 00 00 00", "add eax, dword ptr [rip]  # 0x9 <add+0x9>") +
                "\t\t\t5: R_X86_64_PC32\tcounter-0x4\n" + line("9", "c3", "ret "));
  // One line per entry of .rela.text, as readelf -r lists them.
  EXPECT_EQ(lines_with(text, "\t\t\t"), "\t\t\t5: R_X86_64_PC32\tcounter-0x4\n"
                                       "\t\t\tc: R_X86_64_PC32\tcounter-0x4\n"
                                       "\t\t\t16: R_X86_64_PC32\tcounter-0x4\n");
}

TEST(ListingTargets, MachOObjectListingsShowTheirSectionRelocations) {
  const std::vector<uint8_t> bytes = read_fixture("macho/obj_arm64.o");
  const Node root = plan_bytes(bytes, "root");
  const std::string text = contents_of(child_at(root, {"02 Segments", "1 __TEXT", "0 __text", "__text.s"}));
  // As llvm-objdump --macho -r lists the section's entries, in address order.
  EXPECT_EQ(lines_with(text, "\t\t\t"), "\t\t\t4: ARM64_RELOC_PAGE21\t_counter\n"
                                       "\t\t\t8: ARM64_RELOC_PAGEOFF12\t_counter\n"
                                       "\t\t\t1c: ARM64_RELOC_PAGE21\tl_.str\n"
                                       "\t\t\t20: ARM64_RELOC_PAGEOFF12\tl_.str\n"
                                       "\t\t\t24: ARM64_RELOC_BRANCH26\t_puts\n"
                                       "\t\t\t28: ARM64_RELOC_PAGE21\t_counter\n"
                                       "\t\t\t2c: ARM64_RELOC_PAGEOFF12\t_counter\n");
  EXPECT_NE(text.find(line("24", "00 00 00 94", "bl #0x24 <_main+0x10>") + "\t\t\t24: ARM64_RELOC_BRANCH26\t_puts\n"),
            std::string::npos);
  const Node plain = plan_bytes(bytes, "root", PlanOptions{.plain_listings = true});
  EXPECT_EQ(lines_with(contents_of(child_at(plain, {"02 Segments", "1 __TEXT", "0 __text", "__text.s"})), "\t\t\t"), "");
}

TEST(ListingTargets, MachOCallsToStubsAreNamedByTheImportedSymbol) {
  const std::vector<uint8_t> bytes = read_fixture("macho/exe_x86_64");
  const Node root = plan_bytes(bytes, "root");
  const std::string text = contents_of(child_at(root, {"02 Segments", "1 __TEXT", "0 __text", "__text.s"}));
  EXPECT_EQ(lines_with(text, "@stub>"), line("1000005fb", "e8 0c 00 00 00", "call 0x10000060c <_puts@stub>"));
  EXPECT_NE(text.find("dword ptr [rip + 0x2a1b]  # 0x100003008 <_counter>\n"), std::string::npos);
}

}  // namespace
}  // namespace tessel
