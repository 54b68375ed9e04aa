// Small text helpers shared by every rendering: UTF-8 prefixes, numbers, padding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessel {

// The longest prefix of `bytes` that is valid UTF-8. Nothing is replaced or escaped.
std::string utf8_prefix(std::span<const uint8_t> bytes);
std::string utf8_prefix(std::string_view bytes);
// The same prefix as a view of `bytes`, without a copy.
std::string_view utf8_prefix_view(std::span<const uint8_t> bytes);
// Length in bytes of that longest valid prefix.
size_t utf8_valid_length(std::string_view bytes);
// True when every byte of `bytes` belongs to valid UTF-8.
bool is_valid_utf8(std::span<const uint8_t> bytes);

std::string dec(uint64_t value);
// "0x" followed by lower-case hex digits, no leading zeros ("0x0" for zero).
std::string hex(uint64_t value);
// "0x" followed by lower-case hex digits, zero-filled so prefix and digits take at least `width`.
std::string hex_padded(uint64_t value, size_t width);
// Lower-case hex digits without prefix, zero-filled to at least `digits`.
std::string hex_digits(uint64_t value, size_t digits = 1);

// Appends `value` as lower-case hex digits without prefix, zero-filled to at least
// `min_digits`. Allocation-free, for the large texts (hex dumps, listings).
inline void append_hex_digits(std::string& out, uint64_t value, size_t min_digits = 1) {
  constexpr char digits[] = "0123456789abcdef";
  char buffer[16];
  size_t count = 0;
  do {
    buffer[count++] = digits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  if (min_digits > count) out.append(min_digits - count, '0');
  while (count > 0) out.push_back(buffer[--count]);
}

// Appends the two lower-case hex digits of `byte`.
inline void append_hex_byte(std::string& out, uint8_t byte) {
  constexpr char digits[] = "0123456789abcdef";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xf]);
}

// Right-aligns `text` in `width` columns (never cuts).
std::string pad_left(std::string_view text, size_t width);
// Left-aligns `text` in `width` columns (never cuts).
std::string pad_right(std::string_view text, size_t width);

std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace tessel
