#include "hexdump/hex_dump.hpp"

#include <algorithm>

namespace tessel {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr size_t ROW_BYTES = 16;
// Bytes with their separators: 16 pairs of digits, 15 single spaces and one extra gap space.
constexpr size_t BYTE_COLUMN_WIDTH = 48;

int address_digits(uint64_t base, uint64_t size) {
  uint64_t largest = size > ROW_BYTES ? base + size - ROW_BYTES : base + size;
  if (largest < 0x10000) return 4;
  if (largest < 0x1000000) return 6;
  if (largest < 0x100000000) return 8;
  return 16;
}

void append_address(std::string& out, uint64_t address, int min_digits) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = HEX_DIGITS[address & 0xf];
    address >>= 4;
  } while (address != 0);
  for (int i = count; i < min_digits; ++i) out.push_back('0');
  while (count > 0) out.push_back(digits[--count]);
}

void append_row(std::string& out, const uint8_t* row, size_t length) {
  char bytes_column[BYTE_COLUMN_WIDTH];
  char* cursor = bytes_column;
  for (size_t i = 0; i < ROW_BYTES; ++i) {
    if (i == 8) {
      *cursor++ = ' ';
      *cursor++ = ' ';
    } else if (i != 0) {
      *cursor++ = ' ';
    }
    if (i < length) {
      *cursor++ = HEX_DIGITS[row[i] >> 4];
      *cursor++ = HEX_DIGITS[row[i] & 0xf];
    } else {
      *cursor++ = ' ';
      *cursor++ = ' ';
    }
  }
  out.append(":   ");
  out.append(bytes_column, BYTE_COLUMN_WIDTH);
  out.append("   ");
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = row[i];
    out.push_back(byte >= 0x20 && byte <= 0x7e ? static_cast<char>(byte) : '.');
  }
}

}  // namespace

std::string hex_dump(Bytes bytes, uint64_t base) {
  std::string out;
  if (bytes.empty()) return out;
  const int digits = address_digits(base, bytes.size());
  const size_t rows = (bytes.size() + ROW_BYTES - 1) / ROW_BYTES;
  out.reserve(rows * (static_cast<size_t>(digits) + 4 + BYTE_COLUMN_WIDTH + 3 + ROW_BYTES + 1));
  for (size_t r = 0; r < rows; ++r) {
    if (r != 0) out.push_back('\n');
    size_t offset = r * ROW_BYTES;
    append_address(out, base + offset, digits);
    append_row(out, bytes.data() + offset, std::min(ROW_BYTES, bytes.size() - offset));
  }
  return out;
}

}  // namespace tessel
