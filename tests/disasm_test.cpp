#include <gtest/gtest.h>

#include <capstone/capstone.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "disasm/disasm.hpp"

namespace tessel {
namespace {

// push rbp; mov rbp, rsp; nop; ret; at 0x1000 (x86-64).
const std::vector<uint8_t> CODE = {0x55, 0x48, 0x89, 0xe5, 0x90, 0xc3};

const std::string PUSH = "1000:\t 55" + std::string(45, ' ') + " push rbp\n";
const std::string MOV = "1001:\t 48 89 e5" + std::string(39, ' ') + " mov rbp, rsp\n";
const std::string NOP = "1004:\t 90" + std::string(45, ' ') + " nop \n";
const std::string RET = "1005:\t c3" + std::string(45, ' ') + " ret \n";

DisasmEngine x86_64_engine() { return *elf_disasm_engine(62); }

std::string disasm_listing(const DisasmEngine& engine, uint64_t start, Bytes bytes, const DisasmSymbols& symbols) {
  StringSink sink;
  auto fault = append_listing(sink, engine, start, bytes, symbols);
  EXPECT_FALSE(fault.has_value());
  return sink.out();
}

TEST(DisasmListing, WholeSectionWithoutSplitPoints) {
  DisasmEngine engine = x86_64_engine();
  DisasmSymbols symbols;
  // A name at the start alone does not make a header when no split address survives.
  symbols.names_by_address[0x1000] = {"ignored"};
  EXPECT_EQ(disasm_listing(engine, 0x1000, CODE, symbols), PUSH + MOV + NOP + RET);
}

TEST(DisasmListing, SplitsAtFunctionsAndListsBytesBeforeTheFirst) {
  DisasmEngine engine = x86_64_engine();
  DisasmSymbols symbols;
  symbols.split_addresses = {0x1001, 0x1004, 0x1006};  // the last one is the end: dropped
  symbols.names_by_address[0x1001] = {"first"};
  symbols.names_by_address[0x1004] = {};
  // The byte in front of the first function is a piece of its own, without names.
  EXPECT_EQ(disasm_listing(engine, 0x1000, CODE, symbols),
            PUSH + "\n" + "0000000000001001 <first>:\n" + MOV + "\n:\n" + NOP + RET);
}

TEST(DisasmListing, DuplicateAddressesRepeatTheirHeaders) {
  DisasmEngine engine = x86_64_engine();
  DisasmSymbols symbols;
  symbols.split_addresses = {0x1004, 0x1004};
  symbols.names_by_address[0x1004] = {"a", "b"};
  const std::string headers = "0000000000001004 <a>:\n0000000000001004 <b>:\n";
  EXPECT_EQ(disasm_listing(engine, 0x1000, CODE, symbols), PUSH + MOV + "\n" + headers + "\n" + headers + NOP + RET);
}

TEST(DisasmListing, MachOStyleUsesBareNamesAndAddsTheBase) {
  DisasmEngine engine = *macho_disasm_engine(0x01000007);
  DisasmSymbols symbols;
  symbols.base = 0x1000;
  symbols.split_addresses = {0, 5};
  symbols.names_by_address[0x1000] = {"_main"};
  EXPECT_EQ(disasm_listing(engine, 0x1000, CODE, symbols), "_main:\n" + PUSH + MOV + NOP + "\n" + RET);
}

TEST(DisasmListing, ListsBytesThatDoNotDecodeAsDataAndGoesOn) {
  DisasmEngine engine = *elf_disasm_engine(183);
  // ret, then a word that is not an AArch64 instruction, then another ret.
  const std::vector<uint8_t> code = {0xc0, 0x03, 0x5f, 0xd6, 0x00, 0x00, 0x00, 0x00,
                                     0xc0, 0x03, 0x5f, 0xd6};
  EXPECT_EQ(disasm_listing(engine, 0x400000, code, {}),
            "400000:\t c0 03 5f d6" + std::string(36, ' ') + " ret \n" +
            "400004:\t 00 00 00 00" + std::string(36, ' ') + " .byte 0x00, 0x00, 0x00, 0x00\n" +
            "400008:\t c0 03 5f d6" + std::string(36, ' ') + " ret \n");
  // The last bytes of a section too short for a 4-byte step are data too.
  EXPECT_EQ(disasm_listing(engine, 0x400000, std::vector<uint8_t>{0xc0, 0x03, 0x5f, 0xd6, 0x01, 0x02}, {}),
            "400000:\t c0 03 5f d6" + std::string(36, ' ') + " ret \n" +
            "400004:\t 01 02" + std::string(42, ' ') + " .byte 0x01, 0x02\n");
  // x86 skips one byte at a time.
  EXPECT_EQ(disasm_listing(x86_64_engine(), 0x1e, std::vector<uint8_t>{0xc0, 0xc3}, {}),
            "1e:\t c0" + std::string(45, ' ') + " .byte 0xc0\n" + "1f:\t c3" + std::string(45, ' ') + " ret \n");
}

// The listing of `bytes` without names, decoded in one pass straight through capstone:
// an independent rendering of the listing's line format.
std::string one_pass_listing(cs_arch arch, cs_mode mode, uint64_t address, Bytes bytes) {
  csh handle = 0;
  EXPECT_EQ(cs_open(arch, mode, &handle), CS_ERR_OK);
  cs_option(handle, CS_OPT_SKIPDATA, CS_OPT_ON);
  cs_insn* insn = cs_malloc(handle);
  const uint8_t* code = bytes.data();
  size_t left = bytes.size();
  std::string out;
  char line[64];
  while (cs_disasm_iter(handle, &code, &left, &address, insn)) {
    std::snprintf(line, sizeof line, "%llx:\t", static_cast<unsigned long long>(insn->address));
    out += line;
    for (size_t i = 0; i < insn->size; ++i) {
      std::snprintf(line, sizeof line, " %02x", insn->bytes[i]);
      out += line;
    }
    out += std::string(48 - std::min<size_t>(48, 3 * insn->size), ' ') + " " + insn->mnemonic + " " + insn->op_str + "\n";
  }
  cs_free(insn, 1);
  cs_close(&handle);
  return out;
}

TEST(DisasmListing, RandomBytesReadAsOnePassOfTheEngine) {
  // Random bytes mix instructions and data; every one of them is listed, in the engine's order.
  std::mt19937 random(7);
  std::vector<uint8_t> code(200000);
  for (uint8_t& byte : code) byte = static_cast<uint8_t>(random());
  EXPECT_EQ(disasm_listing(x86_64_engine(), 0x10000, code, {}), one_pass_listing(CS_ARCH_X86, CS_MODE_64, 0x10000, code));
  EXPECT_EQ(disasm_listing(*elf_disasm_engine(183), 0x400000, code, {}),
            one_pass_listing(CS_ARCH_ARM64, CS_MODE_ARM, 0x400000, code));
}

TEST(DisasmEngineSelection, OnlyX86AndAArch64HaveADisassembler) {
  EXPECT_FALSE(elf_disasm_engine(40).has_value());
  EXPECT_FALSE(macho_disasm_engine(18).has_value());
  EXPECT_EQ(elf_disasm_engine(3)->arch, DisasmArch::X86_32);
  EXPECT_EQ(elf_disasm_engine(183)->style, NameStyle::Elf);
  EXPECT_EQ(macho_disasm_engine(0x0100000c)->arch, DisasmArch::Arm64);
  EXPECT_EQ(macho_disasm_engine(7)->style, NameStyle::MachO);
}

}  // namespace
}  // namespace tessel
