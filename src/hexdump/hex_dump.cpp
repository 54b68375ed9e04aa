#include "hexdump/hex_dump.hpp"

#include <algorithm>

#include "text.hpp"

namespace tessel {
namespace {

constexpr size_t ROW_BYTES = 16;
// Bytes with their separators: 16 pairs of digits, 15 single spaces and one extra gap space.
constexpr size_t BYTE_COLUMN_WIDTH = 48;

size_t address_digits(uint64_t base, uint64_t size) {
  uint64_t largest = size > ROW_BYTES ? base + size - ROW_BYTES : base + size;
  if (largest < 0x10000) return 4;
  if (largest < 0x1000000) return 6;
  if (largest < 0x100000000) return 8;
  return 16;
}

void append_row(std::string& out, const uint8_t* row, size_t length) {
  out.append(":   ");
  for (size_t i = 0; i < ROW_BYTES; ++i) {
    if (i == 8) {
      out.append("  ");
    } else if (i != 0) {
      out.push_back(' ');
    }
    if (i < length) {
      append_hex_byte(out, row[i]);
    } else {
      out.append("  ");
    }
  }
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
  const size_t digits = address_digits(base, bytes.size());
  const size_t rows = (bytes.size() + ROW_BYTES - 1) / ROW_BYTES;
  out.reserve(rows * (digits + 4 + BYTE_COLUMN_WIDTH + 3 + ROW_BYTES + 1));
  for (size_t r = 0; r < rows; ++r) {
    if (r != 0) out.push_back('\n');
    size_t offset = r * ROW_BYTES;
    append_hex_digits(out, base + offset, digits);
    append_row(out, bytes.data() + offset, std::min(ROW_BYTES, bytes.size() - offset));
  }
  return out;
}

}  // namespace tessel
