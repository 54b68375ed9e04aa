/*
 * Decodes code signing requirements from raw bytes into a tree of expressions.
 * decode_requirement_set walks the index of a set and hands each entry to decode_requirement,
 * which checks the blob's length and form and then starts an ExpressionDecoder just behind the
 * header. The decoder recurses from expression through operation and operands back to expression
 * over one shared cursor, so fields have to be read in exactly the order they are stored. The
 * first error ends the decoding and no partial tree is returned.
 */
#include "macho/read/requirement.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace tessel {

namespace {

// Expressions nest through and, or and not only; deeper nesting than this is taken
// for hostile input rather than recursed into.
constexpr unsigned MAX_NESTING = 64;
constexpr uint32_t EXPRESSION_FORM = 1;
// With this bit set, an opcode that is not known here can still be passed over, as one data item
// follows it.
constexpr uint32_t OP_GENERIC_SKIP = 0x40000000;
constexpr uint64_t HEADER_SIZE = 12;
constexpr uint64_t INDEX_ENTRY_SIZE = 8;
// Lets a set of 200 bytes have 800 bytes of requirements decoded over all its entries.
constexpr uint64_t REQUIREMENT_READINGS_PER_BYTE = 4;

constexpr char BLOB_ERROR[] = "Requirement blob is outside the signature";
constexpr char FORM_ERROR[] = "Requirement is not in expression form";
constexpr char TRUNCATED_ERROR[] = "Requirement expression runs past the end of its blob";
constexpr char NESTING_ERROR[] = "Requirement expression is nested too deeply";
constexpr char OPCODE_ERROR[] = "Unknown requirement opcode";
constexpr char MATCH_ERROR[] = "Unknown requirement match operation";
constexpr char SET_ERROR[] = "Requirement set index is outside the blob";
constexpr char SHARED_ERROR[] = "Requirement set entries share more bytes than the set holds";

class ExpressionDecoder {
 public:
  ExpressionDecoder(const ByteReader& blob, uint64_t start) : cursor_(blob, start) {}

  // Reads one opcode and everything that belongs to it, operands included, and leaves the cursor
  // at the next expression. The root has depth 0; depth 64 is still decoded and 65 is refused
  // before anything is read.
  Result<RequirementExpression> expression(unsigned depth) {
    if (depth > MAX_NESTING) return format_error(NESTING_ERROR);
    RequirementExpression expression;
    expression.opcode = cursor_.u32();
    if (!cursor_.ok()) return format_error(TRUNCATED_ERROR);
    Result<> read = operation(expression, depth);
    if (!read.ok()) return read.error();
    // operation() returns success from most cases without looking at the cursor, so a field cut
    // short is noticed here.
    if (!cursor_.ok()) return format_error(TRUNCATED_ERROR);
    return expression;
  }

 private:
  // The switch sees the opcode without its flag byte, so a known operation is recognised whatever
  // its flags are.
  Result<> operation(RequirementExpression& expression, unsigned depth) {
    switch (expression.op()) {
      case RequirementOp::False:
      case RequirementOp::True:
      case RequirementOp::AppleAnchor:
      case RequirementOp::AppleGenericAnchor:
      case RequirementOp::TrustedCerts:
      case RequirementOp::Notarized:
      case RequirementOp::LegacyDevID:
        return {};
      case RequirementOp::Ident:
      case RequirementOp::CDHash:
      case RequirementOp::NamedAnchor:
      case RequirementOp::NamedCode:
        expression.data = data();
        return {};
      case RequirementOp::AnchorHash:
        expression.certificate = certificate_slot();
        expression.data = data();
        return {};
      case RequirementOp::InfoKeyValue:
        expression.field = data();
        expression.data = data();
        return {};
      case RequirementOp::And:
      case RequirementOp::Or:
        return operands(expression, 2, depth);
      case RequirementOp::Not:
        return operands(expression, 1, depth);
      case RequirementOp::InfoKeyField:
      case RequirementOp::EntitlementField:
        expression.field = data();
        return match(expression.match);
      case RequirementOp::CertField:
      case RequirementOp::CertGeneric:
      case RequirementOp::CertPolicy:
      case RequirementOp::CertFieldDate:
        expression.certificate = certificate_slot();
        expression.field = data();
        return match(expression.match);
      case RequirementOp::TrustedCert:
        expression.certificate = certificate_slot();
        return {};
      case RequirementOp::Platform:
        expression.platform = cursor_.u32();
        return {};
    }
    // Reached by opcodes outside the enumeration: 0x40000020 has its data item skipped, 0x00000020
    // is an error.
    if ((expression.opcode & OP_GENERIC_SKIP) == 0) return format_error(OPCODE_ERROR);
    data();
    return {};
  }

  Result<> operands(RequirementExpression& expression, unsigned count, unsigned depth) {
    for (unsigned i = 0; i < count; ++i) {
      // Each operand starts where the one before it ended. The parameter hides the method of the
      // same name, hence the explicit this.
      Result<RequirementExpression> operand = this->expression(depth + 1);
      if (!operand.ok()) return operand.error();
      expression.operands.push_back(std::move(operand).value());
    }
    return {};
  }

  Result<> match(RequirementMatch& match) {
    match.op = static_cast<RequirementMatchOp>(cursor_.u32());
    switch (match.op) {
      case RequirementMatchOp::Exists:
      case RequirementMatchOp::Absent:
        return {};
      case RequirementMatchOp::Equal:
      case RequirementMatchOp::Contains:
      case RequirementMatchOp::BeginsWith:
      case RequirementMatchOp::EndsWith:
      case RequirementMatchOp::LessThan:
      case RequirementMatchOp::GreaterThan:
      case RequirementMatchOp::LessEqual:
      case RequirementMatchOp::GreaterEqual:
        match.value = data();
        return {};
      case RequirementMatchOp::On:
      case RequirementMatchOp::Before:
      case RequirementMatchOp::After:
      case RequirementMatchOp::OnOrBefore:
      case RequirementMatchOp::OnOrAfter:
        match.timestamp = cursor_.u64();
        return {};
    }
    // Tested first so that an operation cut off by the end of the blob is reported as truncated,
    // not as unknown.
    if (!cursor_.ok()) return format_error(TRUNCATED_ERROR);
    return format_error(MATCH_ERROR);
  }

  // A length, that many bytes and the padding up to a multiple of four.
  Bytes data() {
    const uint32_t length = cursor_.u32();
    Bytes bytes = cursor_.bytes(length);
    // A length of 5 is followed by 3 bytes of padding; the outer remainder turns 4 into 0 for a
    // length of 8.
    cursor_.bytes((4 - length % 4) % 4);
    return bytes;
  }

  // The stored word is reinterpreted as signed: 0xffffffff becomes -1, the anchor.
  int32_t certificate_slot() { return static_cast<int32_t>(cursor_.u32()); }

  Cursor cursor_;
};

// The blob of `length` bytes at the start of `rest`, if it holds at least its header.
std::optional<ByteReader> blob_reader(Bytes rest) {
  // Read as big-endian, with no regard to the byte order of the Mach-O file around it.
  const ByteReader reader(rest, true);
  std::optional<uint32_t> length = reader.u32(4);
  if (!length) return std::nullopt;
  std::optional<ByteReader> blob = reader.sub(0, *length);
  if (!blob || blob->size() < HEADER_SIZE) return std::nullopt;
  return blob;
}

}  // namespace

Result<RequirementExpression> decode_requirement(Bytes rest) {
  std::optional<ByteReader> blob = blob_reader(rest);
  if (!blob) return format_error(BLOB_ERROR);
  if (blob->u32(8) != EXPRESSION_FORM) return format_error(FORM_ERROR);
  return ExpressionDecoder(*blob, HEADER_SIZE).expression(0);
}

Result<std::vector<RequirementSetEntry>> decode_requirement_set(Bytes rest) {
  std::optional<ByteReader> set = blob_reader(rest);
  if (!set) return format_error(BLOB_ERROR);
  // The count, then the entries of the index.
  Cursor index(*set, 8);
  const uint32_t count = index.u32();
  // The product is computed in 64 bits, so a huge count cannot wrap around and pass the check.
  if (!set->contains(HEADER_SIZE, INDEX_ENTRY_SIZE * count)) return format_error(SET_ERROR);
  // Entries may share their requirement; reading more than a few times the set's own
  // bytes in all would let a small index multiply the work.
  uint64_t budget = REQUIREMENT_READINGS_PER_BYTE * set->size();
  std::vector<RequirementSetEntry> entries;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t kind = index.u32();
    const uint32_t offset = index.u32();
    if (offset >= set->size()) return format_error(SET_ERROR);
    // The check above keeps the subtraction from wrapping. A length beyond the set is charged only
    // for the bytes that are left; decode_requirement then rejects it.
    const uint64_t length = std::min<uint64_t>(set->u32(offset + 4).value_or(0), set->size() - offset);
    // With 800 bytes of budget, seven entries sharing one requirement of 108 bytes use 756, and
    // the eighth is refused.
    if (length > budget) return format_error(SHARED_ERROR);
    budget -= length;
    Result<RequirementExpression> expression = decode_requirement(set->data().subspan(offset));
    if (!expression.ok()) return expression.error();
    entries.push_back({kind, std::move(expression).value()});
  }
  return entries;
}

}  // namespace tessel
