#include "macho/text/requirement_text.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/named_values.hpp"
#include "base/text.hpp"

namespace tessel {

namespace {

// Expressions nest through and, or and not only; deeper nesting than this is taken
// for hostile input rather than recursed into.
constexpr unsigned MAX_NESTING = 64;
constexpr uint32_t EXPRESSION_FORM = 1;
constexpr uint32_t OP_FLAG_MASK = 0xff000000;
constexpr uint32_t OP_GENERIC_SKIP = 0x40000000;
constexpr int32_t ANCHOR_CERT = -1;
constexpr int32_t LEAF_CERT = 0;

constexpr char BLOB_ERROR[] = "Requirement blob is outside the signature";
constexpr char FORM_ERROR[] = "Requirement is not in expression form";
constexpr char TRUNCATED_ERROR[] = "Requirement expression runs past the end of its blob";
constexpr char NESTING_ERROR[] = "Requirement expression is nested too deeply";
constexpr char OPCODE_ERROR[] = "Unknown requirement opcode";
constexpr char MATCH_ERROR[] = "Unknown requirement match operation";
constexpr char SET_ERROR[] = "Requirement set index is outside the blob";
constexpr char SHARED_ERROR[] = "Requirement set entries share more bytes than the set holds";
constexpr uint64_t REQUIREMENT_READINGS_PER_BYTE = 4;

enum Op : uint32_t {
  opFalse, opTrue, opIdent, opAppleAnchor, opAnchorHash, opInfoKeyValue, opAnd, opOr, opCDHash, opNot,
  opInfoKeyField, opCertField, opTrustedCert, opTrustedCerts, opCertGeneric, opAppleGenericAnchor,
  opEntitlementField, opCertPolicy, opNamedAnchor, opNamedCode, opPlatform, opNotarized, opCertFieldDate,
  opLegacyDevID,
};

enum Match : uint32_t {
  matchExists, matchEqual, matchContains, matchBeginsWith, matchEndsWith, matchLessThan, matchGreaterThan,
  matchLessEqual, matchGreaterEqual, matchOn, matchBefore, matchAfter, matchOnOrBefore, matchOnOrAfter,
  matchAbsent,
};

constexpr NamedValue REQUIREMENT_KINDS[] = {
    {1, "host"}, {2, "guest"}, {3, "designated"}, {4, "library"}, {5, "plugin"},
};

// Where an operand may stand: a primary (after `!`), either side of `and`, of `or`,
// or the whole expression. An operator below its own level needs parentheses.
enum class Level { Primary, And, Or, Top };

std::string quoted(Bytes bytes) {
  std::string out = "\"";
  for (char c : utf8_prefix(bytes)) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string hash_text(Bytes bytes) {
  std::string out = "H\"";
  for (uint8_t byte : bytes) append_hex_byte(out, byte);
  return out + "\"";
}

// The dotted decimal form of a DER object identifier's contents; the bytes in hex when
// they do not end a number.
std::string oid_text(Bytes bytes) {
  if (bytes.empty()) return "";
  const unsigned first = std::min(bytes[0] / 40, 2);
  std::string out = dec(first) + "." + dec(bytes[0] - 40 * first);
  uint64_t number = 0;
  for (size_t i = 1; i < bytes.size(); ++i) {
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

class ExpressionReader {
 public:
  explicit ExpressionReader(const ByteReader& blob, uint64_t start) : cursor_(blob, start) {}

  Result<std::string> expression(Level level, unsigned depth) {
    if (depth > MAX_NESTING) return format_error(NESTING_ERROR);
    const uint32_t op = cursor_.u32();
    if (!cursor_.ok()) return format_error(TRUNCATED_ERROR);
    std::string text;
    Result<> read = operation(op, level, depth, text);
    if (!read.ok()) return read.error();
    if (!cursor_.ok()) return format_error(TRUNCATED_ERROR);
    return text;
  }

 private:
  Result<> operation(uint32_t op, Level level, unsigned depth, std::string& out) {
    switch (op & ~OP_FLAG_MASK) {
      case opFalse: out += "never"; return {};
      case opTrue: out += "always"; return {};
      case opIdent: out += "identifier " + quoted(data()); return {};
      case opAppleAnchor: out += "anchor apple"; return {};
      case opAppleGenericAnchor: out += "anchor apple generic"; return {};
      case opAnchorHash: {
        out += "certificate " + cert_slot();
        out += " = " + hash_text(data());
        return {};
      }
      case opInfoKeyValue: {
        out += "info[" + key() + "] = ";
        out += quoted(data());
        return {};
      }
      case opAnd: return binary(" and ", Level::And, level, depth, out);
      case opOr: return binary(" or ", Level::Or, level, depth, out);
      case opNot: {
        Result<std::string> operand = expression(Level::Primary, depth + 1);
        if (!operand.ok()) return operand.error();
        out += "! " + *operand;
        return {};
      }
      case opCDHash: out += "cdhash " + hash_text(data()); return {};
      case opInfoKeyField: out += "info[" + key() + "]"; return match(out);
      case opEntitlementField: out += "entitlement[" + key() + "]"; return match(out);
      case opCertField: {
        out += "certificate " + cert_slot();
        out += "[" + key() + "]";
        return match(out);
      }
      case opCertGeneric: return cert_oid_field("field.", out);
      case opCertPolicy: return cert_oid_field("policy.", out);
      case opCertFieldDate: return cert_oid_field("timestamp.", out);
      case opTrustedCert: out += "certificate " + cert_slot() + " trusted"; return {};
      case opTrustedCerts: out += "anchor trusted"; return {};
      case opNamedAnchor: out += "anchor apple " + as_string(data()); return {};
      case opNamedCode: out += "(" + as_string(data()) + ")"; return {};
      case opPlatform: out += "platform = " + dec(cursor_.u32()); return {};
      case opNotarized: out += "notarized"; return {};
      case opLegacyDevID: out += "legacy"; return {};
    }
    // An opcode this reader does not know may be skipped when its flag says it is
    // followed by one data item.
    if ((op & OP_GENERIC_SKIP) == 0) return format_error(OPCODE_ERROR);
    data();
    out += "/* unknown opcode " + hex(op) + " */";
    return {};
  }

  Result<> binary(std::string_view word, Level own, Level level, unsigned depth, std::string& out) {
    Result<std::string> left = expression(own, depth + 1);
    if (!left.ok()) return left.error();
    Result<std::string> right = expression(own, depth + 1);
    if (!right.ok()) return right.error();
    const bool parenthesised = level < own;
    out += (parenthesised ? "(" : "") + *left + std::string(word) + *right + (parenthesised ? ")" : "");
    return {};
  }

  Result<> cert_oid_field(std::string_view prefix, std::string& out) {
    out += "certificate " + cert_slot();
    out += "[" + std::string(prefix) + oid_text(data()) + "]";
    return match(out);
  }

  Result<> match(std::string& out) {
    const uint32_t operation = cursor_.u32();
    switch (operation) {
      case matchExists: out += " /* exists */"; return {};
      case matchAbsent: out += " absent"; return {};
      case matchEqual: out += " = " + quoted(data()); return {};
      case matchContains: out += " ~ " + quoted(data()); return {};
      case matchBeginsWith: out += " = " + quoted(data()) + "*"; return {};
      case matchEndsWith: out += " = *" + quoted(data()); return {};
      case matchLessThan: out += " < " + quoted(data()); return {};
      case matchGreaterThan: out += " > " + quoted(data()); return {};
      case matchLessEqual: out += " <= " + quoted(data()); return {};
      case matchGreaterEqual: out += " >= " + quoted(data()); return {};
      case matchOn: out += " = " + timestamp(); return {};
      case matchBefore: out += " < " + timestamp(); return {};
      case matchAfter: out += " > " + timestamp(); return {};
      case matchOnOrBefore: out += " <= " + timestamp(); return {};
      case matchOnOrAfter: out += " >= " + timestamp(); return {};
    }
    if (!cursor_.ok()) return format_error(TRUNCATED_ERROR);
    return format_error(MATCH_ERROR);
  }

  // A length, that many bytes and the padding up to a multiple of four.
  Bytes data() {
    const uint32_t length = cursor_.u32();
    Bytes bytes = cursor_.bytes(length);
    cursor_.bytes((4 - length % 4) % 4);
    return bytes;
  }

  std::string key() { return as_string(data()); }
  std::string as_string(Bytes bytes) const { return utf8_prefix(bytes); }

  std::string cert_slot() {
    const auto slot = static_cast<int32_t>(cursor_.u32());
    if (slot == ANCHOR_CERT) return "root";
    if (slot == LEAF_CERT) return "leaf";
    return slot < 0 ? "-" + dec(static_cast<uint64_t>(-static_cast<int64_t>(slot))) : dec(static_cast<uint64_t>(slot));
  }

  // Seconds since 2001-01-01, as the timestamp is stored.
  std::string timestamp() { return "timestamp " + dec(cursor_.u64()); }

  Cursor cursor_;
};

// The requirement blob of `length` bytes at the start of `rest`.
std::optional<ByteReader> blob_reader(Bytes rest) {
  const ByteReader reader(rest, true);
  std::optional<uint32_t> length = reader.u32(4);
  if (!length) return std::nullopt;
  return reader.sub(0, *length);
}

}  // namespace

Result<std::string> requirement_text(Bytes rest) {
  constexpr uint64_t HEADER_SIZE = 12;
  std::optional<ByteReader> blob = blob_reader(rest);
  if (!blob || blob->size() < HEADER_SIZE) return format_error(BLOB_ERROR);
  if (blob->u32(8) != EXPRESSION_FORM) return format_error(FORM_ERROR);
  return ExpressionReader(*blob, HEADER_SIZE).expression(Level::Top, 0);
}

Result<std::string> requirement_set_text(Bytes rest) {
  constexpr uint64_t HEADER_SIZE = 12;
  constexpr uint64_t INDEX_ENTRY_SIZE = 8;
  std::optional<ByteReader> set = blob_reader(rest);
  if (!set || set->size() < HEADER_SIZE) return format_error(BLOB_ERROR);
  const uint32_t count = *set->u32(8);
  if (!set->contains(HEADER_SIZE, INDEX_ENTRY_SIZE * count)) return format_error(SET_ERROR);
  // Entries may share their requirement; reading more than a few times the set's own
  // bytes in all would let a small index multiply the work.
  uint64_t budget = REQUIREMENT_READINGS_PER_BYTE * set->size();
  std::string out;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = HEADER_SIZE + INDEX_ENTRY_SIZE * i;
    const uint32_t kind = *set->u32(at);
    const uint32_t offset = *set->u32(at + 4);
    if (offset >= set->size()) return format_error(SET_ERROR);
    const uint64_t length = std::min<uint64_t>(set->u32(offset + 4).value_or(0), set->size() - offset);
    if (length > budget) return format_error(SHARED_ERROR);
    budget -= length;
    Result<std::string> text = requirement_text(set->data().subspan(offset));
    if (!text.ok()) return text.error();
    std::optional<std::string_view> name = find_name(REQUIREMENT_KINDS, kind);
    out += (name ? std::string(*name) : "kind " + dec(kind)) + " => " + *text + "\n";
  }
  return out;
}

}  // namespace tessel
