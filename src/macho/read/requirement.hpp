// Code signing requirements, decoded: a requirement blob (0xfade0c00) holds one
// expression compiled in prefix order, an operator before its operands; a requirement
// set (0xfade0c01) indexes one requirement per kind (host, guest, designated, library,
// plugin).
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

// The opcodes of the requirement language, as the low bytes of a stored opcode.
enum class RequirementOp : uint32_t {
  False, True, Ident, AppleAnchor, AnchorHash, InfoKeyValue, And, Or, CDHash, Not, InfoKeyField, CertField,
  TrustedCert, TrustedCerts, CertGeneric, AppleGenericAnchor, EntitlementField, CertPolicy, NamedAnchor,
  NamedCode, Platform, Notarized, CertFieldDate, LegacyDevID,
};

// How a field opcode compares its field.
enum class RequirementMatchOp : uint32_t {
  Exists, Equal, Contains, BeginsWith, EndsWith, LessThan, GreaterThan, LessEqual, GreaterEqual, On, Before,
  After, OnOrBefore, OnOrAfter, Absent,
};

struct RequirementMatch {
  RequirementMatchOp op = RequirementMatchOp::Exists;
  Bytes value;             // the string a string comparison compares with
  uint64_t timestamp = 0;  // the date a date comparison compares with, in seconds since 2001-01-01
};

// One operation of an expression with what it reads. An opcode not known here is kept
// when its flags let its one data item be passed over.
struct RequirementExpression {
  uint32_t opcode = 0;  // as stored, with the flag bits of its high byte
  std::vector<RequirementExpression> operands;  // two for and and or, one for not
  // The certificate slot: 0 the leaf, -1 the anchor, others counted from the leaf
  // (positive) or from the anchor (negative).
  int32_t certificate = 0;
  uint32_t platform = 0;
  // The key of an info, entitlement or certificate field; the OID of a certificate's
  // field, policy or timestamp.
  Bytes field;
  Bytes data;  // an identifier, hash, value or name
  RequirementMatch match;  // field opcodes only

  static constexpr uint32_t FLAG_MASK = 0xff000000;
  RequirementOp op() const { return static_cast<RequirementOp>(opcode & ~FLAG_MASK); }
};

struct RequirementSetEntry {
  uint32_t kind = 0;
  RequirementExpression expression;
};

// The expression of the requirement blob at the start of `blob`, which may run on past
// the blob's length; the problem that stopped decoding otherwise.
Result<RequirementExpression> decode_requirement(Bytes blob);

// The requirements of the set at the start of `blob`, in index order.
Result<std::vector<RequirementSetEntry>> decode_requirement_set(Bytes blob);

}  // namespace tessel
