/*
 * Turns raw bytes from an input into text that can be shown in names, columns, tables and line
 * lists. Text taken from a file is cut at its first invalid UTF-8 byte, a limit that the prefix,
 * column and line functions all get from one sequence checker. Escaping then works on single bytes
 * of that valid prefix, so multi-byte characters pass through whole. Small results are returned as
 * strings, while long texts go row by row into a sink that may hand its buffer over between rows.
 */
#include "base/text.hpp"

#include <algorithm>

namespace tessel {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes there are not one.
size_t utf8_sequence_length(const unsigned char* s, size_t n, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return 1;
  size_t len;
  // These bounds apply to the second byte only; later bytes may be anything from 0x80 to 0xbf.
  // Narrowing them refuses overlong forms: 0xe0 0x80 0x80 fails because 0xe0 needs at least 0xa0
  // next.
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below. The caller keeps `i` under `n`, so the subtraction cannot
  // wrap.
  if (n - i < len) return 0;
  if (s[i + 1] < lo || s[i + 1] > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (s[i + k] < 0x80 || s[i + k] > 0xbf) return 0;
  }
  return len;
}

}  // namespace

size_t utf8_valid_length(std::string_view bytes) {
  auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    size_t len = utf8_sequence_length(s, n, i);
    // A sequence cut short by the end of the input also stops here: "ab" followed by 0xe2 0x82
    // gives 2.
    if (len == 0) break;
    i += len;
  }
  return i;
}

std::string utf8_prefix(std::string_view bytes) {
  return std::string(bytes.substr(0, utf8_valid_length(bytes)));
}

std::string utf8_prefix(std::span<const uint8_t> bytes) {
  return utf8_prefix(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view utf8_prefix_view(std::span<const uint8_t> bytes) {
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return view.substr(0, utf8_valid_length(view));
}

namespace {

// `c` as it is, or "\xNN" when it is a control byte.
void append_with_control_escaped(std::string& out, char c) {
  // Where char is signed, bytes from 0x80 up would compare as less than a space and be escaped,
  // breaking up UTF-8 sequences.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= ' ' && byte != 0x7f) return out.push_back(c);
  out.append("\\x");
  append_hex_byte(out, byte);
}

bool needs_quotes(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' || byte == 0x7f || c == '"';
}

void append_escaped(std::string& out, char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\t': out.append("\\t"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    default: break;
  }
  append_with_control_escaped(out, c);
}

}  // namespace

std::string column_name(std::string_view bytes) {
  const std::string_view name = bytes.substr(0, utf8_valid_length(bytes));
  // A backslash alone does not call for quotes, so `a\b` stays as it is; an empty name comes back
  // empty and unquoted.
  if (std::none_of(name.begin(), name.end(), needs_quotes)) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) append_escaped(quoted, c);
  quoted.push_back('"');
  return quoted;
}

std::string column_name(std::span<const uint8_t> bytes) {
  return column_name(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_valid_utf8(std::span<const uint8_t> bytes) {
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return utf8_valid_length(view) == bytes.size();
}

void append_nul_separated_lines(Sink& sink, Bytes bytes) {
  std::string_view rest = as_text(bytes);
  for (;;) {
    const size_t nul = rest.find('\0');
    // With no NUL left, `nul` is npos and the part is all that remains.
    const std::string_view part = rest.substr(0, nul);
    sink.out().append(part.substr(0, utf8_valid_length(part)));
    if (nul == std::string_view::npos) return;
    sink.out().push_back('\n');
    sink.checkpoint();
    rest.remove_prefix(nul + 1);
  }
}

void append_tab_field(std::string& out, std::string_view field) {
  for (;;) {
    const size_t special = field.find_first_of("\t\n\\");
    out.append(field.substr(0, special));
    if (special == std::string_view::npos) return;
    out.push_back('\\');
    out.push_back(field[special] == '\t' ? 't' : field[special] == '\n' ? 'n' : '\\');
    field.remove_prefix(special + 1);
  }
}

std::string dec(uint64_t value) { return std::to_string(value); }

std::string hex_digits(uint64_t value, size_t digits) {
  std::string out;
  append_hex_digits(out, value, digits);
  return out;
}

std::string hex(uint64_t value) { return "0x" + hex_digits(value); }

std::string hex_padded(uint64_t value, size_t width) {
  // `width` counts the "0x": 0x1f at width 6 gives "0x001f". Widths up to 2 ask for one digit,
  // which keeps the subtraction from wrapping.
  return "0x" + hex_digits(value, width > 2 ? width - 2 : 1);
}

std::string pad_left(std::string_view text, size_t width) {
  std::string out;
  // Widths are counted in bytes, not in characters.
  if (text.size() < width) out.assign(width - text.size(), ' ');
  out.append(text);
  return out;
}

std::string pad_right(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::string utf8_prefix_escaped(std::span<const uint8_t> bytes) {
  std::string out;
  for (char c : utf8_prefix_view(bytes)) append_with_control_escaped(out, c);
  return out;
}

void append_aligned_rows(Sink& sink, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const std::vector<std::string>& row : rows) {
    // The last field of a row gets no width, as it is never padded. Adding 1 on the right instead
    // of subtracting on the left keeps an empty row from wrapping.
    if (row.size() > widths.size() + 1) widths.resize(row.size() - 1, 0);
    for (size_t i = 0; i + 1 < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  Rows lines(sink, "\n");
  for (const std::vector<std::string>& row : rows) {
    std::string& out = lines.start();
    // With "a" and "ccc" in a column the width is 3, so "a" is padded to 5 bytes.
    for (size_t i = 0; i + 1 < row.size(); ++i) out.append(pad_right(row[i], widths[i] + 2));
    if (!row.empty()) out.append(row.back());
    sink.checkpoint();
  }
}

}  // namespace tessel
