// Small text helpers shared by every rendering: UTF-8 prefixes, numbers, padding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/sink.hpp"

namespace tessel {

// The longest prefix of `bytes` that is valid UTF-8. Nothing is replaced or escaped.
std::string utf8_prefix(std::span<const uint8_t> bytes);
std::string utf8_prefix(std::string_view bytes);
// The same prefix as a view of `bytes`, without a copy.
std::string_view utf8_prefix_view(std::span<const uint8_t> bytes);
// A name from the file as a field of a column text: its longest valid UTF-8 prefix, as
// it is unless it holds a space, tab, double quote or other control byte; such a name
// is written in double quotes, with \" \\ \t \n \r and \xNN (other control bytes)
// inside, so that fields stay whitespace-separated.
std::string column_name(std::span<const uint8_t> bytes);
std::string column_name(std::string_view bytes);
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

inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The number of hex digits `value` needs (1 for zero).
inline size_t hex_length(uint64_t value) {
  size_t length = 1;
  while (value >>= 4) ++length;
  return length;
}

// Writes the low `digits` hex digits of `value`, lower case, and returns the end.
inline char* put_hex_digits(char* p, uint64_t value, size_t digits) {
  for (size_t i = digits; i > 0; --i) {
    p[i - 1] = HEX_DIGITS[value & 0xf];
    value >>= 4;
  }
  return p + digits;
}

// Appends `value` as lower-case hex digits without prefix, zero-filled to at least
// `min_digits`. Allocation-free, for the large texts (hex dumps, listings).
inline void append_hex_digits(std::string& out, uint64_t value, size_t min_digits = 1) {
  char buffer[16];
  const size_t length = hex_length(value);
  if (min_digits > length) out.append(min_digits - length, '0');
  out.append(buffer, put_hex_digits(buffer, value, length));
}

// Appends the two lower-case hex digits of `byte`.
inline void append_hex_byte(std::string& out, uint8_t byte) {
  const char pair[2] = {HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xf]};
  out.append(pair, 2);
}

// The pieces of `bytes` between its NUL bytes, each as its longest valid UTF-8 prefix,
// one a line (a NUL at the end gives an empty last line). The string lists of ELF
// string tables and Mach-O C-string sections.
void append_nul_separated_lines(Sink& sink, Bytes bytes);

// Appends `field` as one field of a tab-separated line: tab, line feed and backslash
// are written `\t`, `\n` and `\\`, so every line keeps its fields whatever they hold.
void append_tab_field(std::string& out, std::string_view field);

// Right-aligns `text` in `width` columns (never cuts).
std::string pad_left(std::string_view text, size_t width);
// Left-aligns `text` in `width` columns (never cuts).
std::string pad_right(std::string_view text, size_t width);

std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Rows of fields, one a line and no line end after the last, each field but the last
// left-aligned in the width of its column plus two spaces. For small tables whose
// column widths come from their contents (a heading row included).
void append_aligned_rows(Sink& sink, const std::vector<std::vector<std::string>>& rows);

// The longest valid UTF-8 prefix of `bytes` with each control byte (below 0x20, and
// 0x7f) written as `\xNN`, for names from a file that a text shows inside a row.
std::string utf8_prefix_escaped(std::span<const uint8_t> bytes);

}  // namespace tessel
