/*
 * Tests the disassembly listing from the choice of an engine to the finished text. An ELF header
 * or a Mach-O CPU type selects an engine; listing_parts cuts the code into parts that are produced
 * apart and joined again, and the joined text must equal the listing made as one part. Further
 * tests look at single steps: the cutting into pieces, decoding one line with Capstone or LLVM,
 * finding the address an operand refers to, and reading the RISC-V arch string. Small builders
 * make headers, listing lines and attribute sections, so most cases are rows in a table.
 */
#include <gtest/gtest.h>

#include <capstone/capstone.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "disasm/capstone_engine.hpp"
#include "disasm/disasm.hpp"
#include "disasm/llvm_engine.hpp"
#include "disasm/operand_targets.hpp"
#include "disasm/pieces.hpp"
#include "elf/read/riscv_attributes.hpp"
#include "elf/tree/elf_tree.hpp"
#include "macho/tree/macho_tree.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::succeeded;

// push rbp; mov rbp, rsp; nop; ret; at 0x1000 (x86-64).
const std::vector<uint8_t> CODE = {0x55, 0x48, 0x89, 0xe5, 0x90, 0xc3};

// The byte column is 48 characters wide and a byte takes three of them, so one byte leaves 45
// spaces and three bytes leave 39. The space behind the mnemonic is written even when no operands
// follow, hence "nop " and "ret ".
const std::string PUSH = "1000:\t 55" + std::string(45, ' ') + " push rbp\n";
const std::string MOV = "1001:\t 48 89 e5" + std::string(39, ' ') + " mov rbp, rsp\n";
const std::string NOP = "1004:\t 90" + std::string(45, ' ') + " nop \n";
const std::string RET = "1005:\t c3" + std::string(45, ' ') + " ret \n";

// An ELF header of the given machine, class (1: 32-bit, 2: 64-bit), byte order (1:
// little endian, 2: big endian) and flags.
ElfHeader elf_header(uint16_t machine, uint8_t elf_class = 2, uint8_t data = 1, uint32_t flags = 0) {
  ElfHeader header;
  // Only the fields that the choice of an engine is tested on are filled in; the others keep what
  // ElfHeader gives them.
  header.ident[4] = elf_class;
  header.ident[5] = data;
  header.machine = machine;
  header.flags = flags;
  return header;
}

// The numbers are ELF machine numbers: 62 is x86-64, 183 AArch64 and 40 ARM, the last with the
// 32-bit class. The optional is dereferenced unchecked, so these helpers suit only machines that
// have an engine.
DisasmEngine x86_64_engine() { return *elf_disasm_engine(elf_header(62)); }
DisasmEngine aarch64_engine() { return *elf_disasm_engine(elf_header(183)); }
DisasmEngine arm_engine() { return *elf_disasm_engine(elf_header(40, 1)); }

// `parts` counts what listing_parts returned, dropped ones included; `dropped` counts those whose
// output is left out as a whole.
struct JoinedParts {
  std::string text;
  size_t parts = 0;
  size_t dropped = 0;
};

// Produces the parts one after another, the last first as threads may (no part may
// rely on what the engine decoded for another), and joins their kept outputs, as a
// writer does.
JoinedParts join_parts(const std::vector<Part>& parts) {
  JoinedParts joined;
  std::vector<std::string> outputs(parts.size());
  // Testing before decrementing lets the unsigned index run from the last part down to 0 without
  // wrapping around; an empty list runs no step.
  for (size_t i = parts.size(); i-- > 0;) {
    StringSink sink;
    EXPECT_TRUE(succeeded(parts[i].produce(sink)));
    outputs[i] = sink.out();
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    // Asked in a second loop, after the last output is there. A part without the function is kept
    // from its first character, while nullopt from the function means that nothing of the part is
    // kept.
    std::optional<uint64_t> from = parts[i].keep_from ? parts[i].keep_from() : 0;
    if (!from) {
      ++joined.dropped;
      continue;
    }
    EXPECT_LE(*from, outputs[i].size());
    // An offset equal to the size keeps nothing. The clamp matters only after the expectation
    // above has failed: the test then goes on, and substr would throw for an offset past the end.
    joined.text += outputs[i].substr(std::min<size_t>(*from, outputs[i].size()));
  }
  joined.parts = parts.size();
  return joined;
}

// The whole listing: its parts with a count of 1, which make one part.
std::string disasm_listing(const DisasmEngine& engine, uint64_t start, Bytes bytes, const DisasmSymbols& symbols) {
  JoinedParts joined =
      join_parts(listing_parts(engine, start, bytes, std::make_shared<const DisasmSymbols>(symbols), no_notes(), 1));
  // With one part there are no places to join, which makes this text the reference for the split
  // listings.
  EXPECT_EQ(joined.parts, 1u);
  return joined.text;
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
  // The code spans 0x1000 up to, but not including, 0x1006, so a split at 0x1006 would start an
  // empty piece.
  symbols.split_addresses = {0x1001, 0x1004, 0x1006};  // the last one is the end: dropped
  symbols.names_by_address[0x1001] = {"first"};
  // An address with an empty list of names differs from an address without an entry: it prints a
  // line with only ":" after the blank line, while a missing entry prints the blank line alone.
  symbols.names_by_address[0x1004] = {};
  // The byte in front of the first function is a piece of its own, without names.
  EXPECT_EQ(disasm_listing(engine, 0x1000, CODE, symbols),
            PUSH + "\n" + "0000000000001001 <first>:\n" + MOV + "\n:\n" + NOP + RET);
}

TEST(DisasmListing, DuplicateAddressesRepeatTheirHeaders) {
  DisasmEngine engine = x86_64_engine();
  DisasmSymbols symbols;
  // The first of the two pieces is empty, from 0x1004 to 0x1004. It still prints both names, and
  // the second piece prints them again before the code.
  symbols.split_addresses = {0x1004, 0x1004};
  symbols.names_by_address[0x1004] = {"a", "b"};
  const std::string headers = "0000000000001004 <a>:\n0000000000001004 <b>:\n";
  EXPECT_EQ(disasm_listing(engine, 0x1000, CODE, symbols), PUSH + MOV + "\n" + headers + "\n" + headers + NOP + RET);
}

TEST(DisasmListing, SplitAddressesOutOfOrderAreListedInAddressOrder) {
  // Function-start sums that wrap around come out of order; pieces stay forward ranges.
  DisasmSymbols shuffled;
  // Without sorting, the first piece would run from 0x1004 back to 0x1001.
  shuffled.split_addresses = {0x1004, 0x1001};
  DisasmSymbols sorted;
  sorted.split_addresses = {0x1001, 0x1004};
  EXPECT_EQ(disasm_listing(x86_64_engine(), 0x1000, CODE, shuffled), PUSH + "\n" + MOV + "\n" + NOP + RET);
  EXPECT_EQ(disasm_listing(x86_64_engine(), 0x1000, CODE, sorted), PUSH + "\n" + MOV + "\n" + NOP + RET);
}

TEST(DisasmListing, MachOStyleUsesBareNamesAndAddsTheBase) {
  DisasmEngine engine = *macho_disasm_engine(0x01000007);
  DisasmSymbols symbols;
  // The base is added to split addresses but not to the keys of the names: splits 0 and 5 become
  // 0x1000 and 0x1005, and the name is stored under 0x1000 directly. A piece at the very start has
  // no blank line before it, and 0x1005 has no name, so only a blank line marks it.
  symbols.base = 0x1000;
  symbols.split_addresses = {0, 5};
  symbols.names_by_address[0x1000] = {"_main"};
  EXPECT_EQ(disasm_listing(engine, 0x1000, CODE, symbols), "_main:\n" + PUSH + MOV + NOP + "\n" + RET);
}

// The annotated form (notes with targets) names pieces by their demangled names, in
// both styles; the plain form keeps the names as the file has them.
TEST(DisasmListing, AnnotatedNameLinesAreDemangled) {
  DisasmSymbols symbols;
  symbols.split_addresses = {0x1001};
  // Three names at one address give three name lines: one in the ELF spelling, one with the
  // additional underscore of Mach-O, and one that does not demangle and stays as it is.
  symbols.names_by_address[0x1001] = {"_Z3usei", "__Z3barv", "plain"};
  auto notes = std::make_shared<ListingNotes>();
  // An empty set of targets is enough: its presence, not its contents, turns on the annotated
  // form.
  notes->targets = std::make_shared<const TargetNames>();
  // Takes the notes as an argument so that the same symbols and code can be listed with and
  // without them, leaving the notes as the only difference.
  auto listing = [&](const DisasmEngine& engine, std::shared_ptr<const ListingNotes> with) {
    return join_parts(listing_parts(engine, 0x1000, CODE, std::make_shared<const DisasmSymbols>(symbols), with, 1))
        .text;
  };
  const std::string annotated = listing(x86_64_engine(), notes);
  EXPECT_NE(annotated.find("0000000000001001 <use(int)>:\n0000000000001001 <bar()>:\n0000000000001001 <plain>:\n"),
            std::string::npos)
      << annotated;
  EXPECT_NE(listing(*macho_disasm_engine(0x01000007), notes).find("use(int):\nbar():\nplain:\n"), std::string::npos);
  EXPECT_NE(listing(x86_64_engine(), no_notes()).find("<_Z3usei>:\n0000000000001001 <__Z3barv>:\n"),
            std::string::npos);
}

// Undecodable bytes must neither end the listing nor go missing. The step depends on the CPU: four
// bytes on AArch64, fewer only at the end, and one byte on x86, where 0xc0 lacks the rest of its
// instruction and the following 0xc3 is then read afresh as a ret.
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
  // With this option Capstone reports undecodable bytes as data and carries on; without it the
  // loop would end at the first such byte and the reference text would be cut short.
  cs_option(handle, CS_OPT_SKIPDATA, CS_OPT_ON);
  // One instruction buffer serves the whole loop: cs_disasm_iter refills it and moves `code`,
  // `left` and `address` forward itself. It is freed before the handle is closed.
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
    // The clamp keeps the unsigned subtraction from wrapping around. The longest x86 instruction,
    // 15 bytes, takes 45 characters and leaves three spaces.
    out += std::string(48 - std::min<size_t>(48, 3 * insn->size), ' ') + " " + insn->mnemonic + " " + insn->op_str + "\n";
  }
  cs_free(insn, 1);
  cs_close(&handle);
  return out;
}

TEST(DisasmListing, RandomBytesReadAsOnePassOfTheEngine) {
  // Random bytes mix instructions and data; every one of them is listed, in the engine's order.
  std::mt19937 random(7);
  // The generator has a fixed seed, and the standard defines the sequence of mt19937, so a failure
  // can be repeated with the same bytes.
  std::vector<uint8_t> code(200000);
  for (uint8_t& byte : code) byte = static_cast<uint8_t>(random());
  EXPECT_EQ(disasm_listing(x86_64_engine(), 0x10000, code, {}), one_pass_listing(CS_ARCH_X86, CS_MODE_64, 0x10000, code));
  EXPECT_EQ(disasm_listing(aarch64_engine(), 0x400000, code, {}),
            one_pass_listing(CS_ARCH_ARM64, CS_MODE_ARM, 0x400000, code));
}

// The same seed gives the same bytes on each run. Cases use different seeds, so they do not all
// test the same stretch of code.
std::vector<uint8_t> random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

TEST(DisasmListing, PartsJoinedWhereTheyMeetMakeTheWholeListing) {
  // In this test a part may start in the middle of an instruction and decode differently from the
  // part before it until both reach a common instruction start. The cases place cuts where that is
  // hard: inside packets, at ranges and function starts, and in code where the two never fall into
  // step.
  const DisasmEngine aarch64 = aarch64_engine();
  // Function starts in random code, two at one address, one exactly at the second cut.
  DisasmSymbols functions;
  // The case using these has 0x10000 bytes from 0x10000 in four parts, so the even cuts are at
  // 0x14000, 0x18000 and 0x1c000. Two of them are function starts, whose headers must appear
  // neither twice by mistake nor not at all.
  functions.split_addresses = {0x10100, 0x10777, 0x14000, 0x14000, 0x18000, 0x1a123};
  functions.names_by_address = {{0x10100, {"f"}}, {0x14000, {"g", "h"}}, {0x18000, {"at_cut"}}};
  // A nop, then zeros ("00 00" instructions) that stay out of step with a cut two bytes away.
  std::vector<uint8_t> nop_then_zeros(0x10000 + 1, 0);
  // The one-byte nop moves the two-byte instructions to odd addresses, while a part starting at an
  // even address reads them at even ones. Nothing in a run of zeros brings the two readings
  // together.
  nop_then_zeros[0] = 0x90;
  std::vector<uint8_t> short_zero_run(10001, 0);
  // One byte and 10000 zeros: the instructions in step with the nop end exactly at the last byte.
  short_zero_run[0] = 0x90;
  // Ranges at cuts (0x14000, 0x18000 with a function start there, 0x1c000 without),
  // just behind one (0x13ffe), at a function start (0x10100), odd-length data ranges
  // and ranges starting at odd addresses.
  DisasmSymbols ranged = functions;
  // A range holds until the next one starts, and nullopt means data. The data from 0x10ffd to
  // 0x11006 is 9 bytes long and that from 0x18000 to 0x18203 is 515, so neither ends on a whole
  // number of halfwords.
  ranged.ranges = {{0x10100, DisasmArch::Thumb}, {0x10ffd, std::nullopt},      {0x11006, DisasmArch::Thumb},
                   {0x13ffe, std::nullopt},      {0x14000, DisasmArch::Arm},   {0x18000, std::nullopt},
                   {0x18203, DisasmArch::Thumb}, {0x1a123, std::nullopt},      {0x1c000, std::nullopt},
                   {0x1c001, DisasmArch::Arm}};
  // Hexagon packets of two, one and three words, so cuts fall inside packets.
  const std::vector<uint8_t> packets = {0x01, 0x44, 0x00, 0x00, 0x02, 0xc2, 0x49, 0x6a, 0x02, 0xc0, 0x82, 0x91,
                                        0x00, 0x40, 0x00, 0x7f, 0x00, 0x40, 0x00, 0x7f, 0xc0, 0x3f, 0x20, 0x50};
  std::vector<uint8_t> hexagon_code;
  // 24 bytes repeated 2731 times make 65544. A quarter of that is 16386, which is not a multiple
  // of the four-byte word, so an even division alone would cut inside a word.
  for (int i = 0; i < 2731; ++i) hexagon_code.insert(hexagon_code.end(), packets.begin(), packets.end());
  // BPF: a 16-byte wide load and an 8-byte move, so a cut at half an instruction would
  // never fall into step.
  const std::vector<uint8_t> bpf_pair = {0x18, 0x01, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0xbf, 0x10, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> bpf_code;
  for (int i = 0; i < 2731; ++i) bpf_code.insert(bpf_code.end(), bpf_pair.begin(), bpf_pair.end());
  // Half of an eight-byte instruction at the end makes the size 65548, so the listing must also
  // end well on bytes that are too few to decode.
  bpf_code.insert(bpf_code.end(), {0xbf, 0x10, 0, 0});
  struct Case {
    std::string name;
    DisasmEngine engine;
    std::vector<uint8_t> code;
    DisasmSymbols symbols;
    // `count` is the number of parts asked for, `parts` the number that listing_parts returns, and
    // `dropped` how many of those are left out when joined.
    size_t count;
    size_t parts;
    size_t dropped;
  };
  // The number asked for is not a promise: 4000 bytes asked for in four parts come back as one,
  // and 10001 bytes asked for in three come back as two. In the case that stays out of step, four
  // parts are made but only the first is kept.
  const std::vector<Case> cases = {
      {"Hexagon, cuts inside packets", {DisasmArch::Hexagon, NameStyle::Elf}, hexagon_code, {}, 4, 4, 0},
      {"Hexagon, 7 parts", {DisasmArch::Hexagon, NameStyle::Elf}, hexagon_code, {}, 7, 7, 0},
      {"BPF, a size of 4 past whole instructions", {DisasmArch::Bpf, NameStyle::Elf}, bpf_code, {}, 4, 4, 0},
      {"x86-64, 2 parts", x86_64_engine(), random_bytes(200000, 1), {}, 2, 2, 0},
      {"x86-64, 16 parts", x86_64_engine(), random_bytes(200000, 2), {}, 16, 16, 0},
      {"AArch64, odd size", aarch64, random_bytes(100003, 3), {}, 3, 3, 0},
      {"x86-64, functions", x86_64_engine(), random_bytes(0x10000, 4), functions, 4, 4, 0},
      {"parts too small for a window", x86_64_engine(), random_bytes(4000, 5), {}, 4, 1, 0},
      // The first part runs through the zeros to the end; the later ones are left out.
      {"out of step to the end", x86_64_engine(), nop_then_zeros, {}, 4, 4, 3},
      {"out of step, meeting at the end", x86_64_engine(), short_zero_run, {}, 3, 2, 0},
      {"ARM with Thumb and data ranges", arm_engine(), random_bytes(0x10000, 8), ranged, 4, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t start = 0x10000;
    auto symbols = std::make_shared<const DisasmSymbols>(c.symbols);
    JoinedParts joined = join_parts(listing_parts(c.engine, start, c.code, symbols, no_notes(), c.count));
    EXPECT_EQ(joined.parts, c.parts);
    EXPECT_EQ(joined.dropped, c.dropped);
    // Compared with the listing made as one part from the same input, so the expected text needs
    // no copy here; the test on random bytes checks that form against Capstone itself.
    EXPECT_EQ(joined.text, disasm_listing(c.engine, start, c.code, c.symbols));
  }
}

// A listing line: the address, the bytes padded to their column, and the text.
std::string line(uint64_t address, const std::vector<uint8_t>& bytes, const std::string& text) {
  char field[32];
  std::snprintf(field, sizeof field, "%llx:\t", static_cast<unsigned long long>(address));
  std::string out = field;
  for (uint8_t byte : bytes) {
    std::snprintf(field, sizeof field, " %02x", byte);
    out += field;
  }
  // The padding is an unsigned difference, so at most 16 bytes fit: 16 leave no padding, and 17
  // would make the count wrap around to a huge number.
  return out + std::string(48 - 3 * bytes.size(), ' ') + " " + text + "\n";
}

// Outside the ranges the engine's own mode holds. A range sets the mode from its address on, and a
// range without an arch makes its bytes data, written as the largest unit that fits both the
// address and the space left.
TEST(DisasmListing, RangesSwitchBetweenArmThumbAndData) {
  // add r0, r0, r1 (ARM); adds r0, r0, r0 and bx lr (Thumb); data words.
  const std::vector<uint8_t> arm_add = {0x01, 0x00, 0x80, 0xe0};
  const std::vector<uint8_t> thumb_adds = {0x00, 0x18};
  const std::vector<uint8_t> thumb_bx = {0x70, 0x47};
  const std::vector<uint8_t> word = {0x78, 0x56, 0x34, 0x12};
  // Joins the byte groups in order, so a case's code is spelled with the same vectors as its
  // expected lines.
  auto concat = [](std::initializer_list<std::vector<uint8_t>> pieces) {
    std::vector<uint8_t> all;
    for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
  };
  // Only the byte order of the data changes; the code order is left alone, as in an ARM file with
  // little-endian code and big-endian data.
  DisasmEngine big_endian_data = arm_engine();
  big_endian_data.big_endian_data = true;
  // `code` is listed from 0x1000, so a range address minus 0x1000 is its offset in `code`.
  struct Case {
    std::string name;
    DisasmEngine engine;
    std::vector<uint8_t> code;
    DisasmSymbols symbols;
    std::string listing;
  };
  // Data from 0x1001 steps up to alignment: a byte to 0x1002, a halfword to 0x1004, a word to
  // 0x1008, then the byte left over. An ARM range at 0x1006 cannot start decoding there, so two
  // bytes are listed as data and code begins at 0x1008. Of the ranges before the listing the last
  // one counts, here Thumb at 0x800. The bytes 78 56 34 12 read as 0x12345678 in a little-endian
  // file and as 0x78563412 in a big-endian one.
  const std::vector<Case> cases = {
      {"Thumb after ARM", arm_engine(), concat({arm_add, thumb_adds, thumb_bx}),
       {.ranges = {{0x1004, DisasmArch::Thumb}}},
       line(0x1000, arm_add, "add r0, r0, r1") + line(0x1004, thumb_adds, "adds r0, r0, r0") +
           line(0x1006, thumb_bx, "bx lr")},
      {"ranges before the listing set its first mode", arm_engine(), concat({thumb_adds, thumb_bx}),
       {.ranges = {{0x10, DisasmArch::Arm}, {0x800, DisasmArch::Thumb}, {0x2000, std::nullopt}}},
       line(0x1000, thumb_adds, "adds r0, r0, r0") + line(0x1002, thumb_bx, "bx lr")},
      {"data between code, 6 bytes long", arm_engine(), concat({arm_add, word, {0x02, 0x01}, thumb_bx}),
       {.ranges = {{0x1004, std::nullopt}, {0x100a, DisasmArch::Thumb}}},
       line(0x1000, arm_add, "add r0, r0, r1") + line(0x1004, word, ".word 0x12345678") +
           line(0x1008, {0x02, 0x01}, ".short 0x0102") + line(0x100a, thumb_bx, "bx lr")},
      {"data from an odd address to the end", arm_engine(), concat({{0x00, 0xaa, 0x02, 0x01}, word, {0x05}}),
       {.ranges = {{0x1001, std::nullopt}}},
       line(0x1000, {0x00}, ".byte 0x00") + line(0x1001, {0xaa}, ".byte 0xaa") +
           line(0x1002, {0x02, 0x01}, ".short 0x0102") + line(0x1004, word, ".word 0x12345678") +
           line(0x1008, {0x05}, ".byte 0x05")},
      {"code after data starts at its alignment", arm_engine(), concat({word, {0x02, 0x01, 0x00, 0x00}, arm_add}),
       {.ranges = {{0x1000, std::nullopt}, {0x1006, DisasmArch::Arm}}},
       line(0x1000, word, ".word 0x12345678") + line(0x1004, {0x02, 0x01}, ".short 0x0102") +
           line(0x1006, {0x00, 0x00}, ".byte 0x00, 0x00") + line(0x1008, arm_add, "add r0, r0, r1")},
      {"data words in a big-endian file", big_endian_data, concat({word, {0x02, 0x01}}),
       {.ranges = {{0x1000, std::nullopt}}},
       line(0x1000, word, ".word 0x78563412") + line(0x1004, {0x02, 0x01}, ".short 0x0201")},
      {"a range start inside a function prints nothing", arm_engine(), concat({arm_add, thumb_adds, thumb_bx}),
       {.split_addresses = {0x1000}, .names_by_address = {{0x1000, {"f"}}}, .ranges = {{0x1004, DisasmArch::Thumb}}},
       "0000000000001000 <f>:\n" + line(0x1000, arm_add, "add r0, r0, r1") +
           line(0x1004, thumb_adds, "adds r0, r0, r0") + line(0x1006, thumb_bx, "bx lr")},
      {"a range starting with a function keeps its header", arm_engine(), concat({arm_add, thumb_adds, thumb_bx}),
       {.split_addresses = {0x1004}, .names_by_address = {{0x1004, {"g"}}}, .ranges = {{0x1004, DisasmArch::Thumb}}},
       line(0x1000, arm_add, "add r0, r0, r1") + "\n0000000000001004 <g>:\n" +
           line(0x1004, thumb_adds, "adds r0, r0, r0") + line(0x1006, thumb_bx, "bx lr")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(disasm_listing(c.engine, 0x1000, c.code, c.symbols), c.listing);
  }
}

TEST(DisasmListing, LetsGoOfTheCodeBehindItAsItStreams) {
  // Kept in a variable because the parts refer to these bytes and read them only when they are
  // produced; a temporary would be gone by then.
  const std::vector<uint8_t> code = random_bytes(20000, 6);
  std::vector<Part> parts =
      listing_parts(x86_64_engine(), 0x1000, code, std::make_shared<const DisasmSymbols>(), no_notes(), 1);
  ASSERT_EQ(parts.size(), 1u);
  // This sink takes the place of StringSink to note which code the listing gives up while it is
  // being produced. The check afterwards compares those notes with the input, not with the text.
  testing::ReleaseRecorder sink;
  ASSERT_TRUE(succeeded(parts[0].produce(sink)));
  testing::expect_released_in_order(sink.released, code, 64);
}

TEST(ListingPieces, CutAtFunctionStartsAndWhereTheModeChanges) {
  using A = DisasmArch;
  // `starts`, `silent` and `modes` run in parallel, one element per piece. A silent piece changes
  // the mode without a header or blank line, a mode of nullopt is data, and `leading` says that
  // the first piece lies in front of the first function.
  struct Case {
    std::string name;
    DisasmSymbols symbols;
    std::vector<uint64_t> starts;
    std::vector<bool> silent;
    std::vector<std::optional<A>> modes;
    bool leading;
  };
  // The listing covers [0x1000, 0x1100) of Arm code.
  const std::vector<Case> cases = {
      {"no symbols: one leading piece", {}, {0x1000}, {false}, {A::Arm}, true},
      {"a function at the first byte: no leading piece", {.split_addresses = {0x1000}}, {0x1000}, {false}, {A::Arm},
       false},
      {"starts outside the listing are dropped, the base is added, duplicates stay",
       {.split_addresses = {0x0, 0x40, 0x40, 0x110}, .base = 0xff0},
       {0x1000, 0x1030, 0x1030},
       {false, false, false},
       {A::Arm, A::Arm, A::Arm},
       true},
      {"out of order starts are sorted", {.split_addresses = {0x1080, 0x1040}}, {0x1000, 0x1040, 0x1080},
       {false, false, false}, {A::Arm, A::Arm, A::Arm}, true},
      {"a range before the listing sets the first mode; ranges at and past the end do nothing",
       {.ranges = {{0x800, A::Thumb}, {0x1100, std::nullopt}, {0x1200, A::Arm}}},
       {0x1000},
       {false},
       {A::Thumb},
       true},
      {"a range inside a function starts a silent piece, once per address",
       {.split_addresses = {0x1000},
        .ranges = {{0x1000, A::Thumb}, {0x1010, std::nullopt}, {0x1010, std::nullopt}, {0x1020, A::Arm}}},
       {0x1000, 0x1010, 0x1020},
       {false, true, true},
       {A::Thumb, std::nullopt, A::Arm},
       false},
      {"a range at a function start gives its piece the mode",
       {.split_addresses = {0x1040}, .ranges = {{0x1040, std::nullopt}}},
       {0x1000, 0x1040},
       {false, false},
       {A::Arm, std::nullopt},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The end, 0x1100, is exclusive, which is why a range at exactly that address changes nothing.
    const Pieces pieces = listing_pieces(c.symbols, A::Arm, 0x1000, 0x1100);
    EXPECT_EQ(pieces.starts, c.starts);
    EXPECT_EQ(pieces.silent, c.silent);
    EXPECT_EQ(pieces.modes, c.modes);
    EXPECT_EQ(pieces.leading, c.leading);
  }
}

TEST(CapstoneEngine, DecodesOneLineOrLeavesTooFewBytes) {
  struct Case {
    std::string name;
    DisasmArch arch;
    std::vector<uint8_t> code;
    // nullopt stands for a call that makes no line, in which case `size` is not looked at.
    std::optional<std::string> text;  // the mnemonic, a space and the operands
    size_t size;
  };
  // The first case has a ret behind the mov, so a size of 3 shows that just one instruction is
  // taken. Four zero bytes fill one AArch64 step and become a data line; two bytes are less than a
  // step, and what to do with them is left to the caller.
  const std::vector<Case> cases = {
      {"an instruction in front of others", DisasmArch::X86_64, {0x48, 0x89, 0xe5, 0xc3}, "mov rbp, rsp", 3},
      {"bytes the engine steps over", DisasmArch::Arm64, {0x00, 0x00, 0x00, 0x00}, ".byte 0x00, 0x00, 0x00, 0x00", 4},
      {"fewer bytes than the engine steps over", DisasmArch::Arm64, {0x01, 0x02}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result holds a plain pointer that the test does not free; the engine is only borrowed
    // here.
    Result<ThreadEngine*> engine = thread_engine(c.arch, false);
    ASSERT_TRUE(succeeded(engine));
    ListingLine decoded{};
    const bool made = decode(**engine, c.code, 0x4000, decoded);
    // Asked after either outcome: having too few bytes left is an ordinary end and must not be
    // reported as a failure of the engine.
    EXPECT_FALSE(decode_failure(**engine, 0x4000).has_value());
    ASSERT_EQ(made, c.text.has_value());
    if (!made) continue;
    EXPECT_EQ(decoded.address, 0x4000u);
    // The line's bytes are the input's own.
    EXPECT_EQ(decoded.bytes.data(), c.code.data());
    EXPECT_EQ(decoded.bytes.size(), c.size);
    EXPECT_EQ(std::string(decoded.mnemonic) + " " + std::string(decoded.operands), *c.text);
  }
}

TEST(LlvmEngine, DecodesWithTheFilesFeaturesAndEvaluatesBranches) {
  struct Case {
    std::string name;
    DisasmEngine engine;
    std::vector<uint8_t> code;
    std::string text;  // the mnemonic, a space and the operands
    size_t size;
    // The address the instruction jumps to or calls, as the engine works it out; nullopt where no
    // such address can be told from the instruction.
    std::optional<uint64_t> target;
  };
  using A = DisasmArch;
  // The isa string decides which extensions decode, so the same bytes can be an instruction under
  // one string and data under another.
  auto riscv = [](std::string isa) {
    DisasmEngine engine{A::RiscV64, NameStyle::Elf};
    engine.isa = std::move(isa);
    return engine;
  };
  // Includes M and C, which two cases below leave out to show that the bytes of a mul or of a
  // compressed ret are then listed as data.
  const DisasmEngine rv64gc = riscv("rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_zicsr2p0_zifencei2p0");
  const DisasmEngine bpf{A::Bpf, NameStyle::Elf};
  const DisasmEngine bpf_big{A::Bpf, NameStyle::Elf, true, true};
  // BPF offsets count eight-byte instructions from the next one: "goto +0x2" at 0x4000 leads to
  // 0x4008 + 16 = 0x4018. Both BPF calls print as "call 0x1", and only their second byte tells the
  // call of a function, which has a target, from that of a helper, which has none. The Lanai
  // target is 0x10 itself, not an offset from 0x4000. Without M the mul becomes four bytes of
  // data, while without C only two bytes are taken, though four are there.
  const std::vector<Case> cases = {
      {"RISC-V compressed jump", rv64gc, {0x21, 0xa0}, "j 0x4008", 2, 0x4008},
      {"RISC-V jal", rv64gc, {0xef, 0x00, 0x00, 0x01}, "jal 0x4010", 4, 0x4010},
      {"RISC-V beq backwards", rv64gc, {0xe3, 0x0c, 0xb5, 0xfe}, "beq a0, a1, 0x3ff8", 4, 0x3ff8},
      {"RISC-V mul with M", rv64gc, {0x33, 0x05, 0xb5, 0x02}, "mul a0, a0, a1", 4, std::nullopt},
      {"RISC-V mul without M", riscv("rv64i2p0"), {0x33, 0x05, 0xb5, 0x02}, ".byte 0x33, 0x05, 0xb5, 0x02", 4,
       std::nullopt},
      {"RISC-V compressed code without C", riscv("rv64i2p0_m2p0"), {0x82, 0x80, 0x01, 0x00}, ".byte 0x82, 0x80", 2,
       std::nullopt},
      {"RISC-V attribute with unknown extensions", riscv("rv64i2p1_c2p0_xfoo1p0"), {0x82, 0x80}, "ret ", 2,
       std::nullopt},
      // The operand says the offset, the evaluation the address.
      {"LoongArch bl", {A::LoongArch64, NameStyle::Elf}, {0x00, 0x10, 0x00, 0x54}, "bl 16", 4, 0x4010},
      {"LoongArch add.d", {A::LoongArch64, NameStyle::Elf}, {0xa4, 0x98, 0x10, 0x00}, "add.d $a0, $a1, $a2", 4,
       std::nullopt},
      {"BPF conditional jump", bpf, {0x25, 0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}, "if r1 > 0x3 goto +0x2", 8,
       0x4018},
      {"BPF call of a BPF function", bpf, {0x85, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, "call 0x1", 8, 0x4010},
      {"BPF call of a helper", bpf, {0x85, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, "call 0x1", 8, std::nullopt},
      {"BPF big endian", bpf_big, {0xbf, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "r0 = r1", 8, std::nullopt},
      {"BPF wide load", bpf, {0x18, 0x02, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "r2 = 0x10 ll", 16,
       std::nullopt},
      {"MSP430 mov", {A::Msp430, NameStyle::Elf}, {0x05, 0x44}, "mov r4, r5", 2, std::nullopt},
      {"Lanai conditional branch", {A::Lanai, NameStyle::Elf, true, true}, {0xe0, 0x00, 0x00, 0x10}, "bt 0x10", 4,
       0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LlvmThreadEngine*> engine = llvm_thread_engine(c.engine, c.engine.arch);
    ASSERT_TRUE(succeeded(engine));
    ListingLine decoded{};
    decode(**engine, c.code, 0x4000, decoded);
    EXPECT_EQ(decoded.address, 0x4000u);
    // The line must point into the input instead of holding a copy, so `c.code` has to live as
    // long as the line is used.
    EXPECT_EQ(decoded.bytes.data(), c.code.data());
    EXPECT_EQ(decoded.bytes.size(), c.size);
    // The text and the target are checked apart because they can differ: LoongArch prints the
    // offset 16 where the target is 0x4010.
    EXPECT_EQ(std::string(decoded.mnemonic) + " " + std::string(decoded.operands), c.text);
    EXPECT_EQ(decoded.target, c.target);
  }
}

TEST(OperandTargets, TargetsOfTheOtherCpusAreReadFromTheirOperandText) {
  using A = DisasmArch;
  const auto branch = TargetKind::Branch;
  const auto memory = TargetKind::Memory;
  struct Case {
    A arch;
    uint64_t address;
    std::string mnemonic;
    std::string operands;
    // Address and kind together: a branch goes to the address, a memory operand reads or takes it.
    // nullopt means the operands name no fixed address.
    std::optional<std::pair<uint64_t, TargetKind>> target;
  };
  // Many rows guard against taking too much: "bic" starts with a b but does not branch, "bkpt" and
  // "break" carry plain numbers, and a store to [pc, #4] is not read as a literal load. The region
  // of a MIPS jump comes from the following address, so "j 0x400" at 0x4ffffffc goes to
  // 0x50000400. microMIPS regions are half as large, so bit 27 is kept too and 0x48000004 gives
  // 0x48000020. On SPARC, "ba 4" at 0x1000c means 4 words: 0x1000c + 16 = 0x1001c.
  const std::vector<Case> cases = {
      {A::Arm, 0x10000, "bl", "0x10010", {{0x10010, branch}}},
      {A::Arm, 0x10004, "beq", "0x10014", {{0x10014, branch}}},
      {A::Arm, 0x10014, "blne", "0x10024", {{0x10024, branch}}},
      {A::Arm, 0x10008, "blx", "0x10018", {{0x10018, branch}}},
      {A::Arm, 0x10000, "bx", "lr", std::nullopt},
      {A::Arm, 0x10000, "bic", "r0, r0, #0x10", std::nullopt},
      {A::Arm, 0x10000, "bkpt", "#0x10", std::nullopt},
      // Literal loads: (address + 8, aligned down to 4) + offset.
      {A::Arm, 0x1000c, "ldr", "r0, [pc, #4]", {{0x10018, memory}}},
      {A::Arm, 0x10010, "ldr", "r0, [pc, #-4]", {{0x10014, memory}}},
      {A::Arm, 0x10010, "ldrne", "r0, [pc, #0x100]", {{0x10118, memory}}},
      {A::Arm, 0x10000, "ldr", "r0, [r1, #4]", std::nullopt},
      {A::Arm, 0x10000, "ldr", "r0, [pc, r1]", std::nullopt},
      {A::Arm, 0x10000, "str", "r0, [pc, #4]", std::nullopt},
      {A::Thumb, 0x10002, "cbz", "r0, 0x1000a", {{0x1000a, branch}}},
      {A::Thumb, 0x10004, "b.w", "0x1000c", {{0x1000c, branch}}},
      {A::Thumb, 0x1000e, "beq.n", "0x10014", {{0x10014, branch}}},
      // Thumb: (address + 4, aligned down to 4) + offset.
      {A::Thumb, 0x1000e, "ldr", "r1, [pc, #8]", {{0x10018, memory}}},
      {A::Thumb, 0x10010, "ldr.w", "r0, [pc, #-0x4]", {{0x10010, memory}}},
      {A::Thumb, 0x10002, "ldr", "r1, [pc]", {{0x10004, memory}}},
      // Jumps take the region bits of the address after them.
      {A::Mips32, 0x40000000, "jal", "0x400", {{0x40000400, branch}}},
      {A::Mips32, 0x4ffffffc, "j", "0x400", {{0x50000400, branch}}},
      {A::Mips32, 0x40000004, "beqz", "$a0, 0x40000028", {{0x40000028, branch}}},
      {A::Mips64, 0x10008, "bal", "0x1001c", {{0x1001c, branch}}},
      {A::Mips32R6, 0x10000, "b", "0x10000", {{0x10000, branch}}},
      {A::Mips32, 0x10000, "jr", "$ra", std::nullopt},
      {A::Mips32, 0x10000, "addiu", "$2, $2, 0x50", std::nullopt},
      {A::Mips32, 0x10000, "break", "0x7", std::nullopt},
      {A::MicroMips, 0x48000004, "jal", "0x20", {{0x48000020, branch}}},
      {A::MicroMips, 0x40000004, "beqz", "$4, 0x40000000", {{0x40000000, branch}}},
      {A::Ppc32, 0x10000, "bl", "0x10100", {{0x10100, branch}}},
      {A::Ppc32, 0x10008, "beq", "cr7, 0x10028", {{0x10028, branch}}},
      {A::Ppc64, 0x10000, "blr", "", std::nullopt},
      {A::Ppc64, 0x10000, "lwz", "r5, -0x18(r30)", std::nullopt},
      // SPARC: call's offset in bytes, the branches' in words.
      {A::Sparc, 0x10000, "call", "64", {{0x10040, branch}}},
      {A::Sparc, 0x10040, "call", "-64", {{0x10000, branch}}},
      {A::SparcV9, 0x1000c, "ba", "%xcc, 4", {{0x1001c, branch}}},
      {A::Sparc, 0x10010, "bne", "-3", {{0x10004, branch}}},
      {A::SparcV9, 0x10000, "brz", "%o0, 8", {{0x10020, branch}}},
      {A::Sparc, 0x10000, "call", "%g1", std::nullopt},
      {A::Sparc, 0x10000, "save", "%sp, -0x60, %sp", std::nullopt},
      {A::SystemZ, 0x10000, "brasl", "%r14, 0x10100", {{0x10100, branch}}},
      {A::SystemZ, 0x10006, "jg", "0x10016", {{0x10016, branch}}},
      {A::SystemZ, 0x10010, "jne", "0x10014", {{0x10014, branch}}},
      {A::SystemZ, 0x10014, "larl", "%r1, 0x10034", {{0x10034, memory}}},
      {A::SystemZ, 0x10000, "cijl", "%r2, 5, 0x10010", {{0x10010, branch}}},
      {A::SystemZ, 0x10000, "clgrjnh", "%r1, %r2, 0x10040", {{0x10040, branch}}},
      {A::SystemZ, 0x10000, "clij", "%r1, 3, 0x10020", {{0x10020, branch}}},
      {A::SystemZ, 0x10000, "cgr", "%r1, %r2", std::nullopt},
      {A::SystemZ, 0x10000, "br", "%r14", std::nullopt},
      {A::SystemZ, 0x10000, "aghi", "%r15, 0xa0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mnemonic + " " + c.operands);
    auto target = operand_target(c.arch, InstructionText{c.address, 4, c.mnemonic, c.operands});
    // Whether there is a target is settled first, since the lines below dereference both
    // optionals.
    ASSERT_EQ(target.has_value(), c.target.has_value());
    if (!target) continue;
    EXPECT_EQ(target->address, c.target->first);
    EXPECT_EQ(target->kind, c.target->second);
  }
}

// The listing of `code` at 0x40000000 in the annotated form, with a symbol named
// "target" at `target`.
std::string listing_naming(const DisasmEngine& engine, const std::vector<uint8_t>& code, uint64_t target) {
  TargetNames names;
  names.add(TargetSymbol{target, target + 4, "target", {}});
  // Called after the last name is added and before the set is shared as const, from where on it is
  // only read.
  names.finish();
  auto notes = std::make_shared<ListingNotes>();
  notes->targets = std::make_shared<const TargetNames>(std::move(names));
  // The symbol goes into the notes and not into DisasmSymbols, so its name can reach the text only
  // as the target of an instruction, never as a header.
  return join_parts(listing_parts(engine, 0x40000000, code, std::make_shared<const DisasmSymbols>(), notes, 1)).text;
}

TEST(OperandTargets, BranchesNameTheirTargetsOnEveryCpu) {
  // One branch at 0x40000000 each: LLVM evaluates it, or its operand text is read.
  struct Case {
    std::string name;
    DisasmEngine engine;
    std::vector<uint8_t> code;
    uint64_t target;
  };
  using A = DisasmArch;
  // Both byte orders are set to big endian, the code's and the data's.
  auto big = [](DisasmArch arch) { return DisasmEngine{arch, NameStyle::Elf, true, true}; };
  DisasmEngine rv64gc{A::RiscV64, NameStyle::Elf};
  rv64gc.isa = "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0";
  // The high address makes lost region bits visible: near zero they would be zero anyway. The MIPS
  // jal holds 0x100 words, 0x400 bytes, added to the region 0x40000000. The beqz counts 8 words
  // from the next instruction: 0x40000004 + 0x20 = 0x40000024. The ARM bl counts 2 words from 8
  // bytes ahead, giving 0x40000010, and the s390x brasl 0x80 halfwords, giving 0x40000100.
  const std::vector<Case> cases = {
      {"MIPS jal keeps the region bits", big(A::Mips32), {0x0c, 0x00, 0x01, 0x00}, 0x40000400},
      {"MIPS beqz", big(A::Mips32), {0x10, 0x80, 0x00, 0x08}, 0x40000024},
      {"microMIPS jal", big(A::MicroMips), {0xf4, 0x00, 0x00, 0x10}, 0x40000020},
      {"PowerPC bl", big(A::Ppc32), {0x48, 0x00, 0x01, 0x01}, 0x40000100},
      {"SPARC call", big(A::Sparc), {0x40, 0x00, 0x00, 0x10}, 0x40000040},
      {"SPARC bne", big(A::Sparc), {0x12, 0x80, 0x00, 0x03}, 0x4000000c},
      {"s390x brasl", big(A::SystemZ), {0xc0, 0xe5, 0x00, 0x00, 0x00, 0x80}, 0x40000100},
      {"s390x compare and jump", big(A::SystemZ), {0xec, 0x24, 0x00, 0x08, 0x05, 0x7e}, 0x40000010},
      {"ARM bl", arm_engine(), {0x02, 0x00, 0x00, 0xeb}, 0x40000010},
      {"ARM literal load", arm_engine(), {0x04, 0x00, 0x9f, 0xe5}, 0x4000000c},
      {"Thumb cbz", {A::Thumb, NameStyle::Elf}, {0x10, 0xb1}, 0x40000008},
      {"RISC-V compressed jump", rv64gc, {0x21, 0xa0}, 0x40000008},
      {"LoongArch bl", {A::LoongArch64, NameStyle::Elf}, {0x00, 0x10, 0x00, 0x54}, 0x40000010},
      {"BPF call of a BPF function", {A::Bpf, NameStyle::Elf}, {0x85, 0x10, 0, 0, 0x01, 0, 0, 0}, 0x40000010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string listing = listing_naming(c.engine, c.code, c.target);
    // Only the end of the line is looked for, so the case does not depend on how a CPU's operands
    // are spelled.
    EXPECT_NE(listing.find(" <target>\n"), std::string::npos) << listing;
  }
}

// The byte orders default to little endian, so only rows with a big-endian order spell them out.
// An empty `arch` means that no engine is expected.
struct EngineCase {
  std::string name;
  std::optional<DisasmArch> arch;
  bool big_endian_code = false;
  bool big_endian_data = false;
};

void expect_engine(const std::optional<DisasmEngine>& engine, const EngineCase& expected, NameStyle style) {
  // A failed ASSERT leaves only this helper and not the calling loop, so the remaining rows still
  // run. When both sides are empty there is nothing further to compare.
  ASSERT_EQ(engine.has_value(), expected.arch.has_value());
  if (!engine) return;
  EXPECT_EQ(engine->arch, *expected.arch);
  EXPECT_EQ(engine->style, style);
  EXPECT_EQ(engine->big_endian_code, expected.big_endian_code);
  EXPECT_EQ(engine->big_endian_data, expected.big_endian_data);
}

TEST(DisasmEngineSelection, ElfHeaderChoosesTheArchAndTheByteOrders) {
  using A = DisasmArch;
  // The machine number alone does not decide. Machine 8 becomes MIPS32 or MIPS64 by the class, but
  // flag 0x20 makes a 32-bit file MIPS64, and other flags choose microMIPS or release 6. A
  // big-endian ARM file has big-endian code unless its flags include 0x00800000, which leaves only
  // the data big endian. For AArch64 the file's byte order does not change the code's.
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
      {elf_header(243), {"RISC-V", A::RiscV64}},
      {elf_header(243, 1), {"RISC-V 32-bit", A::RiscV32}},
      {elf_header(258), {"LoongArch64", A::LoongArch64}},
      {elf_header(258, 1), {"LoongArch32", A::LoongArch32}},
      {elf_header(247), {"BPF", A::Bpf}},
      {elf_header(247, 2, 2), {"BPF big endian", A::Bpf, true, true}},
      {elf_header(164, 1, 1, 0x68), {"Hexagon", A::Hexagon}},
      {elf_header(105, 1), {"MSP430", A::Msp430}},
      {elf_header(83, 1), {"AVR", A::Avr}},
      {elf_header(244, 1, 2), {"Lanai", A::Lanai, true, true}},
      {elf_header(251), {"VE", A::Ve}},
      {elf_header(92, 1, 2), {"OpenRISC has no disassembler", std::nullopt}},
  };
  for (const auto& [header, expected] : cases) {
    SCOPED_TRACE(expected.name);
    expect_engine(elf_disasm_engine(header), expected, NameStyle::Elf);
  }
}

TEST(DisasmEngineSelection, ElfFlagsSayWhatTheCpuHas) {
  struct Case {
    std::string name;
    ElfHeader header;
    // Empty where the flags name no CPU. The engine must exist all the same, as the test asserts
    // for each row.
    std::string cpu;
    std::string isa;
  };
  // The isa string is put together in a fixed order: the letters common to most rows, then "_q2p0"
  // or "_c2p0" if the flags ask for it, then the Z extensions.
  const std::string G = "i2p0_m2p0_a2p0_f2p0_d2p0";
  const std::string Z = "_zicsr2p0_zifencei2p0";
  // RISC-V flags combine bits: 0x1 stands for compressed code, 0x6 masks the float ABI and 0x8 is
  // the embedded base, so 0x9 gives rv32e with C and without F and D. AVR uses the low seven bits:
  // 0x85 is family 5, and 100 and 106, in decimal, are the tiny and XMEGA 6 families. For AMDGPU
  // the low byte chooses the GPU, so 0x12c and 0x2c name the same one.
  const std::vector<Case> cases = {
      {"RISC-V without compressed code", elf_header(243, 2, 1, 0x4), "", "rv64" + G + Z},
      {"RISC-V with compressed code", elf_header(243, 2, 1, 0x5), "", "rv64" + G + "_c2p0" + Z},
      {"RISC-V quad-float ABI", elf_header(243, 2, 1, 0x6), "", "rv64" + G + "_q2p0" + Z},
      {"RISC-V embedded base", elf_header(243, 1, 1, 0x9), "", "rv32e2p0_m2p0_a2p0_c2p0" + Z},
      {"Hexagon V68", elf_header(164, 1, 1, 0x68), "hexagonv68", ""},
      {"Hexagon V5", elf_header(164, 1, 1, 0x4), "hexagonv5", ""},
      {"Hexagon without a version", elf_header(164, 1, 1, 0), "", ""},
      {"AVR family 5", elf_header(83, 1, 1, 0x85), "avr5", ""},
      {"AVR tiny cores", elf_header(83, 1, 1, 100), "avrtiny", ""},
      {"AVR XMEGA 6", elf_header(83, 1, 1, 106), "avrxmega6", ""},
      {"AVR without a family", elf_header(83, 1, 1, 0), "", ""},
      {"AMDGPU gfx900, xnack any", elf_header(224, 2, 1, 0x12c), "gfx900", ""},
      {"AMDGPU gfx1030", elf_header(224, 2, 1, 0x36), "gfx1030", ""},
      {"AMDGPU R600 GPU", elf_header(224, 2, 1, 0x1), "", ""},
      {"MIPS32R2", elf_header(8, 1, 2, 0x70001000), "mips32r2", ""},
      {"MIPS64R6", elf_header(8, 2, 1, 0xa0000000), "mips64r6", ""},
      {"MIPS ISA level without a name", elf_header(8, 1, 2, 0xf0000000), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = elf_disasm_engine(c.header);
    ASSERT_TRUE(engine.has_value());
    EXPECT_EQ(engine->cpu, c.cpu);
    EXPECT_EQ(engine->isa, c.isa);
  }
}

// A build attributes section: the format version 'A', then per vendor a subsection of
// its length, name and one Tag_File group of the attributes.
std::vector<uint8_t> attributes_section(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& vendors) {
  std::vector<uint8_t> section = {'A'};
  auto put_u32 = [](std::vector<uint8_t>& out, size_t value) {
    // Lowest byte first, the little-endian order of the sections built here.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  for (const auto& [vendor, attributes] : vendors) {
    std::vector<uint8_t> group = {1};
    // The 5 is the group's tag byte plus the length field itself.
    put_u32(group, 5 + attributes.size());
    group.insert(group.end(), attributes.begin(), attributes.end());
    std::vector<uint8_t> subsection;
    // The length field, the vendor's name with its closing zero, and the group.
    put_u32(subsection, 4 + vendor.size() + 1 + group.size());
    subsection.insert(subsection.end(), vendor.begin(), vendor.end());
    subsection.push_back(0);
    subsection.insert(subsection.end(), group.begin(), group.end());
    section.insert(section.end(), subsection.begin(), subsection.end());
  }
  return section;
}

// The tag goes in as a single byte, which suits tags below 128; larger ones take several bytes in
// this format.
std::vector<uint8_t> text_attribute(uint8_t tag, const std::string& text) {
  std::vector<uint8_t> attribute = {tag};
  attribute.insert(attribute.end(), text.begin(), text.end());
  attribute.push_back(0);
  return attribute;
}

TEST(RiscvAttributes, ArchStringOfTheRiscvFileAttributes) {
  const std::vector<uint8_t> arch = text_attribute(5, "rv64i2p1_m2p0_c2p0");
  // The number 0x81 0x01 is 1 + 128 = 129: a set top bit says that another byte follows. Taking
  // only one byte would make the reader treat the 0x01 as the next tag.
  std::vector<uint8_t> after_others = {4, 16, 6, 0x81, 0x01};  // stack_align 16, a two-byte number
  // An odd tag holds text and an even one a number, so a reader can step over tag 67 without
  // knowing it and still find tag 5 behind it.
  std::vector<uint8_t> tail = text_attribute(67, "other");
  after_others.insert(after_others.end(), tail.begin(), tail.end());
  after_others.insert(after_others.end(), arch.begin(), arch.end());
  std::vector<uint8_t> whole = attributes_section({{"riscv", arch}});
  std::vector<uint8_t> wrong_version = whole;
  wrong_version[0] = 'B';
  struct Case {
    std::string name;
    std::vector<uint8_t> section;
    std::optional<std::string> arch;
  };
  // The vendor must match: the same attribute under "gnu" does not count, but it must be stepped
  // over to reach the "riscv" subsection behind it. The last case cuts three bytes, so the string
  // loses its closing zero and the lengths claim more than is there.
  const std::vector<Case> cases = {
      {"the arch alone", whole, "rv64i2p1_m2p0_c2p0"},
      {"after number and text attributes", attributes_section({{"riscv", after_others}}), "rv64i2p1_m2p0_c2p0"},
      {"after another vendor's subsection", attributes_section({{"gnu", arch}, {"riscv", arch}}), "rv64i2p1_m2p0_c2p0"},
      {"only another vendor's", attributes_section({{"gnu", arch}}), std::nullopt},
      {"no arch attribute", attributes_section({{"riscv", {4, 16}}}), std::nullopt},
      {"another format version", wrong_version, std::nullopt},
      {"cut inside the arch string", std::vector<uint8_t>(whole.begin(), whole.end() - 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElfView elf;
    elf.file = ByteReader(c.section, false);
    // Section 0 of an ELF file is the reserved empty one, so the attributes go into section 1.
    elf.sections.resize(2);
    // The section type of RISC-V attributes. The view gets a type and a size here, and the
    // section's bytes are the whole file.
    elf.sections[1].type = 0x70000003;
    elf.sections[1].size = c.section.size();
    EXPECT_EQ(riscv_arch_attribute(elf), c.arch);
  }
  // A section whose lengths claim more than it holds is not read past its end.
  std::vector<uint8_t> long_claim = attributes_section({{"riscv", arch}});
  // Byte 0 is the version, so byte 1 is the lowest byte of the subsection's length, which grows
  // from 35 to 255. The arch string itself is still whole, yet the answer must be nullopt because
  // the length cannot be believed.
  long_claim[1] = 0xff;
  ElfView elf;
  elf.file = ByteReader(long_claim, false);
  elf.sections.resize(2);
  elf.sections[1].type = 0x70000003;
  elf.sections[1].size = long_claim.size();
  EXPECT_EQ(riscv_arch_attribute(elf), std::nullopt);
}

TEST(DisasmEngineSelection, MachOCpuTypeChoosesTheArch) {
  using A = DisasmArch;
  // The bit 0x01000000 marks a 64-bit CPU type: 7 is i386 and 0x01000007 x86-64. The type
  // 0x0200000c has 32-bit pointers but runs the same instructions, so it shares Arm64. Only the
  // CPU type is passed in, so the byte orders follow from it as well: both PowerPC types are big
  // endian.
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
    // The style must be MachO for each type with an engine; it decides that names are listed bare,
    // without address and angle brackets.
    expect_engine(macho_disasm_engine(cputype), expected, NameStyle::MachO);
  }
}

}  // namespace
}  // namespace tessel
