#include <gtest/gtest.h>

#include <capstone/capstone.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "disasm/disasm.hpp"
#include "elf/elf_tree.hpp"
#include "macho/macho_tree.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::succeeded;

// push rbp; mov rbp, rsp; nop; ret; at 0x1000 (x86-64).
const std::vector<uint8_t> CODE = {0x55, 0x48, 0x89, 0xe5, 0x90, 0xc3};

const std::string PUSH = "1000:\t 55" + std::string(45, ' ') + " push rbp\n";
const std::string MOV = "1001:\t 48 89 e5" + std::string(39, ' ') + " mov rbp, rsp\n";
const std::string NOP = "1004:\t 90" + std::string(45, ' ') + " nop \n";
const std::string RET = "1005:\t c3" + std::string(45, ' ') + " ret \n";

// An ELF header of the given machine, class (1: 32-bit, 2: 64-bit), byte order (1:
// little endian, 2: big endian) and flags.
ElfHeader elf_header(uint16_t machine, uint8_t elf_class = 2, uint8_t data = 1, uint32_t flags = 0) {
  ElfHeader header;
  header.ident[4] = elf_class;
  header.ident[5] = data;
  header.machine = machine;
  header.flags = flags;
  return header;
}

DisasmEngine x86_64_engine() { return *elf_disasm_engine(elf_header(62)); }
DisasmEngine aarch64_engine() { return *elf_disasm_engine(elf_header(183)); }

std::string disasm_listing(const DisasmEngine& engine, uint64_t start, Bytes bytes, const DisasmSymbols& symbols) {
  StringSink sink;
  EXPECT_TRUE(succeeded(append_listing(sink, engine, start, bytes, symbols)));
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

TEST(DisasmListing, SplitAddressesOutOfOrderAreListedInAddressOrder) {
  // Function-start sums that wrap around come out of order; pieces stay forward ranges.
  DisasmSymbols shuffled;
  shuffled.split_addresses = {0x1004, 0x1001};
  DisasmSymbols sorted;
  sorted.split_addresses = {0x1001, 0x1004};
  EXPECT_EQ(disasm_listing(x86_64_engine(), 0x1000, CODE, shuffled), PUSH + "\n" + MOV + "\n" + NOP + RET);
  EXPECT_EQ(disasm_listing(x86_64_engine(), 0x1000, CODE, sorted), PUSH + "\n" + MOV + "\n" + NOP + RET);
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
  DisasmEngine engine = aarch64_engine();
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
  EXPECT_EQ(disasm_listing(aarch64_engine(), 0x400000, code, {}),
            one_pass_listing(CS_ARCH_ARM64, CS_MODE_ARM, 0x400000, code));
}

std::vector<uint8_t> random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

struct JoinedParts {
  std::string text;
  size_t parts = 0;
  size_t dropped = 0;
};

// Produces the parts one after another and joins their kept outputs, as a writer does.
JoinedParts join_parts(const std::vector<Part>& parts) {
  JoinedParts joined;
  std::vector<std::string> outputs;
  for (const Part& part : parts) {
    StringSink sink;
    EXPECT_TRUE(succeeded(part.produce(sink)));
    outputs.push_back(sink.out());
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    std::optional<uint64_t> from = parts[i].keep_from ? parts[i].keep_from() : 0;
    if (!from) {
      ++joined.dropped;
      continue;
    }
    EXPECT_LE(*from, outputs[i].size());
    joined.text += outputs[i].substr(std::min<size_t>(*from, outputs[i].size()));
  }
  joined.parts = parts.size();
  return joined;
}

TEST(DisasmListing, PartsJoinedWhereTheyMeetMakeTheWholeListing) {
  const DisasmEngine aarch64 = aarch64_engine();
  // Function starts in random code, two at one address, one exactly at the second cut.
  DisasmSymbols functions;
  functions.split_addresses = {0x10100, 0x10777, 0x14000, 0x14000, 0x18000, 0x1a123};
  functions.names_by_address = {{0x10100, {"f"}}, {0x14000, {"g", "h"}}, {0x18000, {"at_cut"}}};
  // A nop, then zeros ("00 00" instructions) that stay out of step with a cut two bytes away.
  std::vector<uint8_t> nop_then_zeros(0x10000 + 1, 0);
  nop_then_zeros[0] = 0x90;
  std::vector<uint8_t> short_zero_run(10001, 0);
  short_zero_run[0] = 0x90;
  struct Case {
    std::string name;
    DisasmEngine engine;
    std::vector<uint8_t> code;
    DisasmSymbols symbols;
    size_t count;
    size_t parts;
    size_t dropped;
  };
  const std::vector<Case> cases = {
      {"x86-64, 2 parts", x86_64_engine(), random_bytes(200000, 1), {}, 2, 2, 0},
      {"x86-64, 16 parts", x86_64_engine(), random_bytes(200000, 2), {}, 16, 16, 0},
      {"AArch64, odd size", aarch64, random_bytes(100003, 3), {}, 3, 3, 0},
      {"x86-64, functions", x86_64_engine(), random_bytes(0x10000, 4), functions, 4, 4, 0},
      {"parts too small for a window", x86_64_engine(), random_bytes(4000, 5), {}, 4, 1, 0},
      // The first part runs through the zeros to the end; the later ones are left out.
      {"out of step to the end", x86_64_engine(), nop_then_zeros, {}, 4, 4, 3},
      {"out of step, meeting at the end", x86_64_engine(), short_zero_run, {}, 3, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t start = 0x10000;
    auto symbols = std::make_shared<const DisasmSymbols>(c.symbols);
    JoinedParts joined = join_parts(listing_parts(c.engine, start, c.code, symbols, no_notes(), c.count));
    EXPECT_EQ(joined.parts, c.parts);
    EXPECT_EQ(joined.dropped, c.dropped);
    EXPECT_EQ(joined.text, disasm_listing(c.engine, start, c.code, c.symbols));
  }
}

TEST(DisasmListing, LetsGoOfTheCodeBehindItAsItStreams) {
  const std::vector<uint8_t> code = random_bytes(20000, 6);
  testing::ReleaseRecorder sink;
  ASSERT_TRUE(succeeded(append_listing(sink, x86_64_engine(), 0x1000, code, {})));
  testing::expect_released_in_order(sink.released, code, 64);
}

struct EngineCase {
  std::string name;
  std::optional<DisasmArch> arch;
  bool big_endian_code = false;
  bool big_endian_data = false;
};

void expect_engine(const std::optional<DisasmEngine>& engine, const EngineCase& expected, NameStyle style) {
  ASSERT_EQ(engine.has_value(), expected.arch.has_value());
  if (!engine) return;
  EXPECT_EQ(engine->arch, *expected.arch);
  EXPECT_EQ(engine->style, style);
  EXPECT_EQ(engine->big_endian_code, expected.big_endian_code);
  EXPECT_EQ(engine->big_endian_data, expected.big_endian_data);
}

TEST(DisasmEngineSelection, ElfHeaderChoosesTheArchAndTheByteOrders) {
  using A = DisasmArch;
  const std::vector<std::pair<ElfHeader, EngineCase>> cases = {
      {elf_header(3, 1), {"i386", A::X86_32}},
      {elf_header(62), {"x86-64", A::X86_64}},
      {elf_header(183, 2, 2), {"AArch64 code is little endian in any file", A::Arm64}},
      {elf_header(40, 1), {"ARM", A::Arm}},
      {elf_header(40, 1, 2), {"ARM BE32", A::Arm, true, true}},
      {elf_header(40, 1, 2, 0x05800000), {"ARM BE8: little-endian code", A::Arm, false, true}},
      {elf_header(8, 1, 2), {"MIPS32", A::Mips32, true, true}},
      {elf_header(8, 2), {"MIPS64 little endian", A::Mips64}},
      {elf_header(8, 1, 2, 0x20), {"MIPS n32", A::Mips64, true, true}},
      {elf_header(8, 1, 1, 0x02000000), {"microMIPS", A::MicroMips}},
      {elf_header(8, 1, 1, 0x90000000), {"MIPS32R6", A::Mips32R6}},
      {elf_header(8, 2, 1, 0xa0000000), {"MIPS64R6", A::Mips64R6}},
      {elf_header(20, 1, 2), {"PowerPC", A::Ppc32, true, true}},
      {elf_header(21, 2), {"PowerPC64 little endian", A::Ppc64}},
      {elf_header(2, 1, 2), {"SPARC", A::Sparc, true, true}},
      {elf_header(18, 1, 2), {"SPARC v8+", A::Sparc, true, true}},
      {elf_header(43, 2, 2), {"SPARC V9", A::SparcV9, true, true}},
      {elf_header(22, 2, 2), {"s390x", A::SystemZ, true, true}},
      {elf_header(243), {"RISC-V has no disassembler", std::nullopt}},
      {elf_header(258), {"LoongArch has no disassembler", std::nullopt}},
  };
  for (const auto& [header, expected] : cases) {
    SCOPED_TRACE(expected.name);
    expect_engine(elf_disasm_engine(header), expected, NameStyle::Elf);
  }
}

TEST(DisasmEngineSelection, MachOCpuTypeChoosesTheArch) {
  using A = DisasmArch;
  const std::vector<std::pair<uint32_t, EngineCase>> cases = {
      {7, {"i386", A::X86_32}},
      {0x01000007, {"x86-64", A::X86_64}},
      {0x0100000c, {"arm64", A::Arm64}},
      {0x0200000c, {"arm64_32", A::Arm64}},
      {12, {"arm", A::Arm}},
      {18, {"ppc", A::Ppc32, true, true}},
      {0x01000012, {"ppc64", A::Ppc64, true, true}},
      {14, {"sparc has no disassembler", std::nullopt}},
  };
  for (const auto& [cputype, expected] : cases) {
    SCOPED_TRACE(expected.name);
    expect_engine(macho_disasm_engine(cputype), expected, NameStyle::MachO);
  }
}

}  // namespace
}  // namespace tessel
