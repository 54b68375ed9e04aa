#include "hexdump/hex_dump.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/text.hpp"

namespace tessel {
namespace {

constexpr size_t ROW_BYTES = 16;
// Bytes with their separators: 16 pairs of digits, 15 single spaces and one extra gap space.
constexpr size_t BYTE_COLUMN_WIDTH = 48;
constexpr size_t ROWS_PER_BLOCK = 4096;

struct ByteTables {
  std::array<std::array<char, 2>, 256> hex{};
  std::array<char, 256> shown{};
};

constexpr ByteTables make_tables() {
  ByteTables tables;
  for (size_t b = 0; b < 256; ++b) {
    tables.hex[b] = {HEX_DIGITS[b >> 4], HEX_DIGITS[b & 0xf]};
    tables.shown[b] = b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.';
  }
  return tables;
}

constexpr ByteTables TABLES = make_tables();

size_t address_digits(uint64_t base, uint64_t size) {
  uint64_t largest = size > ROW_BYTES ? base + size - ROW_BYTES : base + size;
  if (largest < 0x10000) return 4;
  if (largest < 0x1000000) return 6;
  if (largest < 0x100000000) return 8;
  return 16;
}

// Where each byte's two digits go in the byte column: a space between bytes, two after the eighth.
constexpr std::array<uint8_t, ROW_BYTES> DIGIT_POSITIONS = {0, 3, 6, 9, 12, 15, 18, 21, 25, 28, 31, 34, 37, 40, 43, 46};
// What follows a row's address before its characters: the separator, the byte column
// with its spaces (which also stand for the missing bytes of a short last row), and the
// gap before the characters.
constexpr char ROW_FRAME[] = ":                                                      ";
static_assert(sizeof ROW_FRAME - 1 == 4 + BYTE_COLUMN_WIDTH + 3);

// The address zero-filled to `digits`, or wider when it needs more (a dump that crosses
// a width); two digits at a time from the byte table.
char* put_address(char* p, uint64_t address, size_t digits) {
  if (digits < 16 && (address >> (4 * digits)) != 0) digits = hex_length(address);
  size_t i = digits;
  for (; i >= 2; i -= 2, address >>= 8) std::memcpy(p + i - 2, TABLES.hex[address & 0xff].data(), 2);
  if (i == 1) put_hex_digits(p, address, 1);
  return p + digits;
}

// One row of `length` bytes (1 to 16); returns the end of what it wrote.
char* put_row(char* p, const uint8_t* row, size_t length, uint64_t address, size_t digits) {
  p = put_address(p, address, digits);
  std::memcpy(p, ROW_FRAME, sizeof ROW_FRAME - 1);
  char* column = p + 4;
  for (size_t i = 0; i < length; ++i) std::memcpy(column + DIGIT_POSITIONS[i], TABLES.hex[row[i]].data(), 2);
  char* text = p + sizeof ROW_FRAME - 1;
  for (size_t i = 0; i < length; ++i) text[i] = TABLES.shown[row[i]];
  return text + length;
}

// Rows of `bytes` from `address` with addresses of `digits`; `first` when they begin the
// dump (every other row follows a line end). Bytes of the input file are handed back to
// the sink as they are done with; bytes made while producing (`input` false) are not.
void append_rows(Sink& sink, Bytes bytes, uint64_t address, size_t digits, bool first, bool input) {
  const size_t rows = (bytes.size() + ROW_BYTES - 1) / ROW_BYTES;
  // The widest address is the last row's, which may need more digits than the dump's width.
  const size_t widest = std::max(digits, hex_length(address + (rows - 1) * ROW_BYTES));
  const size_t row_width = 1 + widest + 4 + BYTE_COLUMN_WIDTH + 3 + ROW_BYTES;
  std::string& out = sink.out();
  size_t released = 0;
  for (size_t block = 0; block < rows; block += ROWS_PER_BLOCK) {
    const size_t count = std::min(ROWS_PER_BLOCK, rows - block);
    const size_t old_size = out.size();
    out.resize(old_size + count * row_width);
    char* p = out.data() + old_size;
    for (size_t r = block; r < block + count; ++r) {
      if (r != 0 || !first) *p++ = '\n';
      const size_t offset = r * ROW_BYTES;
      p = put_row(p, bytes.data() + offset, std::min(ROW_BYTES, bytes.size() - offset), address + offset, digits);
    }
    out.resize(static_cast<size_t>(p - out.data()));
    if (sink.checkpoint() && input) {
      const size_t done = std::min(bytes.size(), (block + count) * ROW_BYTES);
      sink.release(bytes.subspan(released, done - released));
      released = done;
    }
  }
}

}  // namespace

void append_hex_dump(Sink& sink, Bytes bytes, uint64_t base) {
  if (bytes.empty()) return;
  append_rows(sink, bytes, base, address_digits(base, bytes.size()), true, true);
}

HexDumpStream::HexDumpStream(Sink& sink, uint64_t base, uint64_t size)
    : sink_(sink), next_address_(base), digits_(address_digits(base, size)) {}

void HexDumpStream::append(Bytes piece) {
  if (piece.empty()) return;
  append_rows(sink_, piece, next_address_, digits_, !started_, false);
  next_address_ += piece.size();
  started_ = true;
}

std::string hex_dump(Bytes bytes, uint64_t base) {
  StringSink sink;
  append_hex_dump(sink, bytes, base);
  return std::move(sink.out());
}

}  // namespace tessel
