/*
 * Feeds hand-assembled ARM unwind bytes to the decoder and compares both the decoded values and
 * their printed text. The first test goes straight from instruction bytes to one text per
 * operation. The second builds an index and its table word by word, decodes them together, then
 * prints the result, so addresses in the expectations follow from the order in which words are
 * appended.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/sink.hpp"
#include "elf/read/arm_exidx.hpp"
#include "elf/text/arm_unwind_text.hpp"

namespace tessel {
namespace {

using ByteList = std::vector<uint8_t>;

// Appends the lowest byte first, so 0x80a8b0b0 is stored as b0 b0 a8 80.
void put32(ByteList& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 31-bit place-relative word from `place` to `target`.
uint32_t prel31(uint64_t target, uint64_t place) { return static_cast<uint32_t>(target - place) & 0x7fffffff; }

// One text per decoded operation, not per byte: an operation may take several bytes.
struct OpCase {
  ByteList bytes;
  std::vector<std::string> texts;
};

TEST(ArmUnwind, EveryInstructionClassInWords) {
  // Operands worked out: 0x84 0x83 holds the mask 0x483, whose bits 0, 1, 7 and 10 count up from
  // r4 to give r4, r5, r11 and r14. For 0xb2, the LEB128 0x81 0x01 is 129, and 0x204 + 129 * 4 =
  // 1032.
  const OpCase cases[] = {
      {{0x03, 0x43}, {"vsp = vsp + 16", "vsp = vsp - 16"}},
      {{0x80, 0x00}, {"refuse to unwind"}},
      {{0x84, 0x83}, {"pop {r4, r5, r11, r14}"}},
      {{0x97, 0x9d}, {"vsp = r7", "spare"}},
      {{0xa2, 0xa8}, {"pop {r4, r5, r6}", "pop {r4, r14}"}},
      {{0xb0, 0xb1, 0x05, 0xb1, 0x00}, {"finish", "pop {r0, r2}", "spare"}},
      {{0xb2, 0x81, 0x01}, {"vsp = vsp + 1032"}},
      {{0xb3, 0x12, 0xb9, 0xc8, 0x01, 0xc9, 0x20, 0xd1}, {"pop {D1-D3}", "pop {D8-D9}", "pop {D16-D17}", "pop {D2}", "pop {D8-D9}"}},
      {{0xc1, 0xc6, 0x21, 0xc7, 0x03}, {"pop {wR10-wR11}", "pop {wR2-wR3}", "pop {wCGR0, wCGR1}"}},
      {{0xb4, 0xca, 0xd8}, {"spare", "spare", "spare"}},
      // A two-byte instruction without its second byte, and a LEB128 running off the end.
      {{0xb0, 0x84}, {"finish", "cut short"}},
      {{0xb2, 0x80}, {"cut short"}},
  };
  for (const OpCase& c : cases) {
    std::vector<std::string> texts;
    for (const ArmUnwindOp& op : arm_unwind_ops(c.bytes)) texts.push_back(arm_unwind_op_text(op));
    EXPECT_EQ(texts, c.texts);
  }
}

// An index at 0x1000 of five entries and a table at 0x2000 with a Lu16 entry of one
// extra word and a generic entry (personality at 0x3000, then its LSDA).
TEST(ArmUnwind, IndexEntriesOfEachKindAndTheirFaults) {
  ByteList index;
  const uint64_t base = 0x1000;
  // The first word's place is the index size before it is appended, so calls must follow entry
  // order. The second word is stored as given; a caller linking to the table counts its place as
  // entry offset plus 4.
  auto entry = [&](uint64_t function, uint32_t word) {
    put32(index, prel31(function, base + index.size()));
    put32(index, word);
  };
  entry(0x400, 1);
  // The set top bit marks an inline entry; the low three bytes are instructions, read from the
  // high end: a8, b0, b0.
  entry(0x410, 0x80a8b0b0);
  entry(0x420, prel31(0x2000, base + 16 + 4));
  entry(0x430, prel31(0x2008, base + 24 + 4));
  // Beyond the 16 bytes of table at 0x2000.
  entry(0x440, prel31(0x2400, base + 32 + 4));
  entry(0x450, 0x81000000);
  index.push_back(0);  // a byte after the last whole entry
  ByteList table;
  put32(table, 0x8101b0b0);  // Lu16, one more word
  put32(table, 0x84830097);
  // A clear top bit makes this a generic entry. Its LSDA follows the two words, at 0x2008 + 8 =
  // 0x2010.
  put32(table, prel31(0x3000, 0x2008));
  put32(table, 0x00a8b0b0);  // no more words
  const ArmExidxTable decoded =
      decode_arm_exidx(ByteReader(Bytes(index), false), base, ByteReader(Bytes(table), false), 0x2000);
  // Faulty entries still count, and the stray byte sets only the table's own error.
  ASSERT_EQ(decoded.entries.size(), 6u);
  EXPECT_EQ(decoded.entries[0].kind, ArmExidxEntry::Kind::cant_unwind);
  EXPECT_EQ(decoded.entries[0].function, 0x400u);
  EXPECT_EQ(decoded.entries[1].instructions, (ByteList{0xa8, 0xb0, 0xb0}));
  EXPECT_EQ(decoded.entries[2].kind, ArmExidxEntry::Kind::table_compact);
  EXPECT_EQ(decoded.entries[2].instructions, (ByteList{0xb0, 0xb0, 0x84, 0x83, 0x00, 0x97}));
  EXPECT_EQ(decoded.entries[3].personality, 0x3000u);
  EXPECT_EQ(decoded.entries[3].lsda, 0x2010u);
  EXPECT_EQ(decoded.entries[4].error, "the table entry 0x2400 lies outside .ARM.extab");
  EXPECT_EQ(decoded.entries[5].error, "inline entries have personality index 0, not 1");
  EXPECT_EQ(decoded.error, "1 bytes after the last whole entry");

  StringSink sink;
  append_arm_exidx_text(sink, decoded, ElfFunctionNames(), true);
  // Exact comparison stops where the first faulty entry's row begins.
  EXPECT_EQ(sink.out().substr(0, sink.out().find("0x440")),
            "0x400: cannot unwind\n"
            "0x410: inline, compact model 0\n"
            "  0xa8       pop {r4, r14}\n"
            "  0xb0       finish\n"
            "  0xb0       finish\n"
            "0x420: table entry 0x2000, compact model 1\n"
            "  0xb0       finish\n"
            "  0xb0       finish\n"
            "  0x84 0x83  pop {r4, r5, r11, r14}\n"
            "  0x00       vsp = vsp + 4\n"
            "  0x97       vsp = r7\n"
            "0x430: table entry 0x2008\n"
            "  personality routine: 0x3000\n"
            "  LSDA:                0x2010\n"
            "  0xa8       pop {r4, r14}\n"
            "  0xb0       finish\n"
            "  0xb0       finish\n");
  EXPECT_NE(sink.out().find("\nerror: 1 bytes after the last whole entry"), std::string::npos);
}

}  // namespace
}  // namespace tessel
