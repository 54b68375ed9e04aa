/*
 * Pins the exact text that hex_dump writes and the way append_hex_dump streams its input. A table
 * compares whole dumps character by character, a second test checks the row length over every byte
 * value, and a third sends a large buffer through a recording sink. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hexdump/hex_dump.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

struct HexCase {
  std::vector<uint8_t> bytes;
  uint64_t base;
  std::string expected;
};

std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(HexDump, MatchesTheLayoutForEveryAddressWidthAndRowShape) {
  // The address is padded to 4, 6, 8 or 16 digits in these cases: 0x1000000 needs seven digits and
  // gets eight, 0x100000000 needs nine and gets sixteen. A short row is filled with blanks up to
  // the text column, and no line end follows the last row.
  const std::vector<HexCase> cases = {
      {{}, 0, ""},
      {text_bytes("Hello, world! ABCDEF"), 0,
       "0000:   48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 20 41 42   Hello, world! AB\n"
       "0010:   43 44 45 46                                        CDEF"},
      {std::vector<uint8_t>(32, 0), 0xfff8,
       "00fff8:   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00   ................\n"
       "010008:   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00   ................"},
      {{0x00, 0x01, 0x7f, 0x80, 0x20, 0x7e}, 0x100000000,
       "0000000100000000:   00 01 7f 80 20 7e                                  .... ~"},
      // Exactly one full row: the largest address is base + 16.
      {std::vector<uint8_t>(16, 0x41), 0xfff0,
       "00fff0:   41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41   AAAAAAAAAAAAAAAA"},
      {std::vector<uint8_t>(16, 0x41), 0xffef,
       "ffef:   41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41   AAAAAAAAAAAAAAAA"},
      // The second row's address needs more digits than the width chosen for the dump.
      {std::vector<uint8_t>(17, 0xff), 0xfff8,
       "fff8:   ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff   ................\n"
       "10008:   ff                                                 ."},
      {std::vector<uint8_t>(17, 0x61), 0,
       "0000:   61 61 61 61 61 61 61 61  61 61 61 61 61 61 61 61   aaaaaaaaaaaaaaaa\n"
       "0010:   61                                                 a"},
      {std::vector<uint8_t>(9, 0x30), 0x1000000,
       "01000000:   30 30 30 30 30 30 30 30  30                        000000000"},
  };
  for (const HexCase& c : cases) {
    EXPECT_EQ(hex_dump(c.bytes, c.base), c.expected) << "base " << c.base << ", " << c.bytes.size()
                                                     << " bytes";
  }
}

TEST(HexDump, FullRowsAreAddressPlusSeventyOneCharacters) {
  std::vector<uint8_t> bytes(256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  std::string dump = hex_dump(bytes, 0);
  size_t rows = 0;
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    // The last row has no line end, so it stops at the end of the dump.
    if (end == std::string::npos) end = dump.size();
    // Four address digits, then 71 characters: a colon and 3 blanks, 48 for 16 byte pairs with
    // their gaps, 3 blanks and 16 text characters.
    EXPECT_EQ(end - start, 4u + 71u);
    start = end + 1;
    ++rows;
  }
  EXPECT_EQ(rows, 16u);
  EXPECT_EQ(dump.substr(dump.size() - 16), "................");
}

TEST(HexDump, LetsGoOfTheInputBehindItAsItStreams) {
  // 300000 is four times 65536 plus 37856, so the input is not a whole multiple of the 16 * 4096
  // passed below.
  const std::vector<uint8_t> bytes(300000, 0x41);
  testing::ReleaseRecorder sink;
  append_hex_dump(sink, bytes, 0);
  testing::expect_released_in_order(sink.released, bytes, 16 * 4096);
}

}  // namespace
}  // namespace tessel
