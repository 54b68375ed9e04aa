/*
 * Turns JSON text into a tree of JsonValue by recursive descent: parse() looks at the next
 * character and hands over to the reader for that kind of value, and array() and object() call it
 * again one level deeper. They share the cursor `at_`, which moves forward only and stays within
 * the text. A failure returns at once through the callers, carrying the offset where the cursor
 * stood. The finished tree owns its strings, so it does not need the text to stay alive.
 */
#include "rust/read/json.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

constexpr unsigned MAX_DEPTH = 64;

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  Result<JsonValue> document() {
    Result<JsonValue> value = parse(0);
    if (!value.ok()) return value;
    skip_space();
    if (at_ < text_.size()) return fail("text after the value");
    return value;
  }

 private:
  Error fail(std::string what) const { return format_error("JSON: " + what + " at offset " + dec(at_), at_); }

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Unlike take(), this does not skip space first: string() uses it inside a string, where a space
  // is content. substr clips at the end of the text, so a remainder that is too short simply does
  // not match.
  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  Result<JsonValue> parse(unsigned depth) {
    // The outermost value has depth 0, so 64 containers may nest, and whatever stands inside the
    // 64th is refused, even a plain number. This bounds the recursion and with it the stack used.
    if (depth >= MAX_DEPTH) return fail("values nested too deep");
    skip_space();
    if (at_ >= text_.size()) return fail("the text ends where a value should be");
    const char c = text_[at_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      Result<std::string> text = string();
      if (!text.ok()) return text.error();
      return JsonValue{std::move(*text)};
    }
    if (take_word("true")) return JsonValue{true};
    if (take_word("false")) return JsonValue{false};
    if (take_word("null")) return JsonValue{};
    return number();
  }

  // Takes the longest run of characters that can occur in a number and keeps it as text without
  // checking its form; converting it is left to the user of the value, as index_of does for
  // dependencies.
  Result<JsonValue> number() {
    const size_t start = at_;
    while (at_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos) ++at_;
    if (at_ == start) return fail("no value");
    return JsonValue{JsonValue::Number{std::string(text_.substr(start, at_ - start))}};
  }

  Result<JsonValue> array(unsigned depth) {
    ++at_;
    JsonArray items;
    // The empty array is settled here because the loop demands a value after the bracket and after
    // each comma, which also refuses "[1,]".
    if (take(']')) return JsonValue{std::move(items)};
    do {
      Result<JsonValue> item = parse(depth + 1);
      if (!item.ok()) return item;
      items.push_back(std::move(*item));
    } while (take(','));
    if (!take(']')) return fail("no ']' after an array item");
    return JsonValue{std::move(items)};
  }

  Result<JsonValue> object(unsigned depth) {
    ++at_;
    JsonObject members;
    if (take('}')) return JsonValue{std::move(members)};
    do {
      skip_space();
      if (at_ >= text_.size() || text_[at_] != '"') return fail("no member name");
      Result<std::string> key = string();
      if (!key.ok()) return key.error();
      if (!take(':')) return fail("no ':' after a member name");
      Result<JsonValue> value = parse(depth + 1);
      if (!value.ok()) return value;
      members.push_back(JsonMember{std::move(*key), std::move(*value)});
    } while (take(','));
    if (!take('}')) return fail("no '}' after an object member");
    return JsonValue{std::move(members)};
  }

  std::optional<uint32_t> hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      // Setting bit 0x20 folds 'A' to 'F' into lower case and leaves the digits as they are, since
      // they already have it.
      const auto digit = std::string_view(HEX_DIGITS).find(static_cast<char>(c | 0x20));
      if (digit == std::string_view::npos) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
  }

  // Splits the code point into six-bit groups, highest first, behind a lead byte that tells the
  // length: 0x20ac becomes e2 82 ac.
  static void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }

  Result<std::string> string() {
    ++at_;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) break;
      const char escape = text_[at_++];
      switch (escape) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          auto code = hex4();
          if (!code) return fail("a bad \\u escape");
          // A high surrogate followed by its low half is one code point.
          if (*code >= 0xd800 && *code < 0xdc00 && take_word("\\u")) {
            auto low = hex4();
            if (!low || *low < 0xdc00 || *low >= 0xe000) return fail("a bad surrogate pair");
            *code = 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00);
          }
          append_utf8(out, *code);
          break;
        }
        // A quote, backslash or slash stands for itself, as does any character without a case
        // above.
        default: out.push_back(escape);
      }
    }
    return fail("a string without its closing quote");
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

// Searches in written order, so the first of two members with the same name wins. The pointer
// leads into this value and lasts only as long as the value is neither changed nor destroyed.
const JsonValue* JsonValue::member(std::string_view key) const {
  const JsonObject* members = object();
  if (members == nullptr) return nullptr;
  for (const auto& [name, value] : *members) {
    if (name == key) return &value;
  }
  return nullptr;
}

Result<JsonValue> parse_json(std::string_view text) { return JsonParser(text).document(); }

}  // namespace tessel
