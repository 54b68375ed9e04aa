/*
 * Turns decoded code signing requirements into requirement-language source text. The public
 * functions start a recursive walk in which the central switch formats each node and goes back
 * through the operand helpers for `and`, `or` and `!`. What travels down is the place an operand
 * will stand in, and this alone decides where parentheses appear. Leaf helpers render strings,
 * hashes, object identifiers, certificate slots and match conditions. Nothing is shared or kept
 * between calls.
 */
#include "macho/text/requirement_text.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "base/named_values.hpp"
#include "base/text.hpp"

namespace tessel {

namespace {

// The two slots that print as words in certificate_text; other slots print as signed numbers.
constexpr int32_t ANCHOR_CERT = -1;
constexpr int32_t LEAF_CERT = 0;

constexpr NamedValue REQUIREMENT_KINDS[] = {
    {1, "host"}, {2, "guest"}, {3, "designated"}, {4, "library"}, {5, "plugin"},
};

// Where an operand may stand: a primary (after `!`), either side of `and`, of `or`,
// or the whole expression. An operator below its own level needs parentheses.
enum class Level { Primary, And, Or, Top };

// Escapes only the quote and the backslash, so the text cannot end its literal early: `a"b`
// becomes `"a\"b"`. Input that is not valid UTF-8 is cut at its longest valid prefix.
std::string quoted(Bytes bytes) {
  std::string out = "\"";
  for (char c : utf8_prefix(bytes)) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The hash literal, `H"` then two hex digits per byte and a closing quote. Empty input gives
// `H""`. It is also the fallback of oid_text.
std::string hash_text(Bytes bytes) {
  std::string out = "H\"";
  for (uint8_t byte : bytes) append_hex_byte(out, byte);
  return out + "\"";
}

// The dotted decimal form of a DER object identifier's contents; the bytes in hex when
// they do not end a number.
std::string oid_text(Bytes bytes) {
  if (bytes.empty()) return "";
  // The first byte packs two numbers as 40 * first + second. The first is at most 2, so the cap
  // leaves the whole rest to the second: 42 gives `1.2`, and 120 gives `2.40`, not `3.0`.
  const unsigned first = std::min(bytes[0] / 40, 2);
  std::string out = dec(first) + "." + dec(bytes[0] - 40 * first);
  uint64_t number = 0;
  for (size_t i = 1; i < bytes.size(); ++i) {
    // Later numbers are base 128, high group first, with the top bit set on each byte but the
    // last. 86 48 gives 6 * 128 + 72 = 840, and 2A 86 48 86 F7 0D reads `1.2.840.113549`.
    number = (number << 7) | (bytes[i] & 0x7f);
    if ((bytes[i] & 0x80) == 0) {
      out += "." + dec(number);
      number = 0;
    } else if (i + 1 == bytes.size() || number >> 56) {
      return hash_text(bytes);
    }
  }
  return out;
}

std::string certificate_text(int32_t slot) {
  if (slot == ANCHOR_CERT) return "root";
  if (slot == LEAF_CERT) return "leaf";
  // Widening to 64 bits comes before the negation because the lowest int32_t has no positive
  // counterpart in 32 bits. Slot -2 gives `-2`, and slot 3 gives `3`.
  return slot < 0 ? "-" + dec(static_cast<uint64_t>(-static_cast<int64_t>(slot))) : dec(static_cast<uint64_t>(slot));
}

// Seconds since 2001-01-01, as the timestamp is stored.
std::string timestamp_text(uint64_t seconds) { return "timestamp " + dec(seconds); }

// The suffix that follows a closing bracket, with its own leading space. The wildcard `*` stands
// outside the quotes, since inside them it would be an ordinary character. The last five
// operations compare `match.timestamp` and do not read `match.value`.
std::string match_text(const RequirementMatch& match) {
  switch (match.op) {
    // A bracketed field alone already tests for existence, so the operation is shown only as a
    // comment in the language.
    case RequirementMatchOp::Exists: return " /* exists */";
    case RequirementMatchOp::Absent: return " absent";
    case RequirementMatchOp::Equal: return " = " + quoted(match.value);
    case RequirementMatchOp::Contains: return " ~ " + quoted(match.value);
    case RequirementMatchOp::BeginsWith: return " = " + quoted(match.value) + "*";
    case RequirementMatchOp::EndsWith: return " = *" + quoted(match.value);
    case RequirementMatchOp::LessThan: return " < " + quoted(match.value);
    case RequirementMatchOp::GreaterThan: return " > " + quoted(match.value);
    case RequirementMatchOp::LessEqual: return " <= " + quoted(match.value);
    case RequirementMatchOp::GreaterEqual: return " >= " + quoted(match.value);
    case RequirementMatchOp::On: return " = " + timestamp_text(match.timestamp);
    case RequirementMatchOp::Before: return " < " + timestamp_text(match.timestamp);
    case RequirementMatchOp::After: return " > " + timestamp_text(match.timestamp);
    case RequirementMatchOp::OnOrBefore: return " <= " + timestamp_text(match.timestamp);
    case RequirementMatchOp::OnOrAfter: return " >= " + timestamp_text(match.timestamp);
  }
  return {};  // decoding refuses other operations
}

// Declared ahead because operands_text and expression_text call each other, one level of the
// expression tree at a time.
std::string expression_text(const RequirementExpression& expression, Level level);

// The texts of the operands, each in the place its operator gives it, joined by `word`.
std::string operands_text(const RequirementExpression& expression, std::string_view word, Level place) {
  std::vector<std::string> operands;
  for (const RequirementExpression& operand : expression.operands) operands.push_back(expression_text(operand, place));
  return join(operands, word);
}

// `left word right`, in parentheses where the operator binds looser than its place allows.
std::string binary_text(const RequirementExpression& expression, std::string_view word, Level own, Level level) {
  // The operands get the operator's own level, so a chain of the same operator stays flat: an
  // `and` within an `and` gives `a and b and c`.
  const std::string text = operands_text(expression, word, own);
  // This relies on the enumerators of Level running from tightest to loosest. An `or` under an
  // `and` has And < Or and becomes `(a or b) and c`; an `and` under an `or` has Or > And and stays
  // bare.
  return level < own ? "(" + text + ")" : text;
}

// Shared by the operations whose field is a binary object identifier; `prefix` tells them apart,
// as in `certificate leaf[field.1.2.840]`. CertField holds a textual field name and so does not
// come through here.
std::string certificate_field_text(const RequirementExpression& expression, std::string_view prefix) {
  return "certificate " + certificate_text(expression.certificate) + "[" + std::string(prefix) +
         oid_text(expression.field) + "]" + match_text(expression.match);
}

// `level` matters only to And and Or, as the other forms hold together in any place.
std::string expression_text(const RequirementExpression& expression, Level level) {
  switch (expression.op()) {
    case RequirementOp::False: return "never";
    case RequirementOp::True: return "always";
    case RequirementOp::Ident: return "identifier " + quoted(expression.data);
    case RequirementOp::AppleAnchor: return "anchor apple";
    case RequirementOp::AppleGenericAnchor: return "anchor apple generic";
    case RequirementOp::AnchorHash:
      return "certificate " + certificate_text(expression.certificate) + " = " + hash_text(expression.data);
    case RequirementOp::InfoKeyValue: return "info[" + utf8_prefix(expression.field) + "] = " + quoted(expression.data);
    case RequirementOp::And: return binary_text(expression, " and ", Level::And, level);
    case RequirementOp::Or: return binary_text(expression, " or ", Level::Or, level);
    // The joining word is empty because `!` has a single operand. Level::Primary is below both And
    // and Or, so either one is wrapped: `! (a and b)`.
    case RequirementOp::Not: return "! " + operands_text(expression, "", Level::Primary);
    case RequirementOp::CDHash: return "cdhash " + hash_text(expression.data);
    case RequirementOp::InfoKeyField: return "info[" + utf8_prefix(expression.field) + "]" + match_text(expression.match);
    case RequirementOp::EntitlementField: return "entitlement[" + utf8_prefix(expression.field) + "]" + match_text(expression.match);
    case RequirementOp::CertField:
      return "certificate " + certificate_text(expression.certificate) + "[" + utf8_prefix(expression.field) + "]" +
             match_text(expression.match);
    case RequirementOp::CertGeneric: return certificate_field_text(expression, "field.");
    case RequirementOp::CertPolicy: return certificate_field_text(expression, "policy.");
    case RequirementOp::CertFieldDate: return certificate_field_text(expression, "timestamp.");
    case RequirementOp::TrustedCert: return "certificate " + certificate_text(expression.certificate) + " trusted";
    case RequirementOp::TrustedCerts: return "anchor trusted";
    case RequirementOp::NamedAnchor: return "anchor apple " + utf8_prefix(expression.data);
    case RequirementOp::NamedCode: return "(" + utf8_prefix(expression.data) + ")";
    case RequirementOp::Platform: return "platform = " + dec(expression.platform);
    case RequirementOp::Notarized: return "notarized";
    case RequirementOp::LegacyDevID: return "legacy";
  }
  // Reached when no case matches the opcode. The number goes into a comment, which keeps the rest
  // of the expression readable around it.
  return "/* unknown opcode " + hex(expression.opcode) + " */";
}

}  // namespace

std::string requirement_text(const RequirementExpression& expression) {
  return expression_text(expression, Level::Top);
}

std::string requirement_set_text(const std::vector<RequirementSetEntry>& entries) {
  std::string out;
  for (const RequirementSetEntry& entry : entries) {
    // A kind outside the table is still listed by number, such as `kind 9 => ...`. Unlike
    // requirement_text, each entry here ends in a newline, and an empty set gives an empty string.
    std::optional<std::string_view> name = find_name(REQUIREMENT_KINDS, entry.kind);
    out += (name ? std::string(*name) : "kind " + dec(entry.kind)) + " => " + requirement_text(entry.expression) + "\n";
  }
  return out;
}

}  // namespace tessel
