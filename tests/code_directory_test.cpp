// What the blobs of a code signature mean: the CodeDirectory's fields, slots and
// CDHash, requirements in the requirement language and the entitlements. The expected
// hashes were computed from the fixture bytes with Python's hashlib.
#include "macho/read/code_directory.hpp"
#include "macho/read/requirement.hpp"
#include "macho/text/code_directory_text.hpp"
#include "macho/text/requirement_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "macho_test_support.hpp"
#include "macho/read/constants.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::child_names;
using testing::contents_of;
using testing::mount_thin;
using testing::MountedMacho;
using Names = std::vector<std::string>;

const std::string ERROR_FILE(ERROR_FILE_NAME);

// An ad hoc signature carries no team, hence "(none)" below. The number in front of a node's name
// is its index in the parent, so the path changes if the fixture gains an earlier entry.
TEST(CodeDirectory, AdHocSignatureOfTheLinker) {
  MountedMacho mounted = mount_thin("exe_arm64");
  const Node& directory =
      child_at(mounted.root, {"02 Segments", "4 __LINKEDIT", "5 LC_CODE_SIGNATURE", "0 CSSLOT_CODEDIRECTORY"});
  const std::string text = contents_of(child_at(directory, {"code_directory.human_readable"}));
  // Names are right-aligned, so the leading spaces are part of the match. The flags are the sum of
  // two bits, 0x20000 and 0x2, and the page size is stored as a power of two: 12 means 2^12 = 4096
  // bytes.
  for (const std::string line : {
           "             flags 0x00020002 // CS_ADHOC | CS_LINKER_SIGNED\n",
           "        nCodeSlots 13\n",
           "          hashType 2 // SHA256\n",
           "          pageSize 12 // 4096 bytes\n",
           "      execSegLimit 16384\n",
           "      execSegFlags 0x1 // CS_EXECSEG_MAIN_BINARY\n",
           "        identifier exe_arm64 (offset 88)\n",
           "            teamID (none)\n",
           "            CDHash 5147cdb16df0b92409fb21a68b524d8703bc4636\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  const std::string raw = contents_of(child_at(directory, {"code_directory.raw"}));
  // The raw form prints the same fields without the decoded names, so no comment marker may appear
  // anywhere in it.
  EXPECT_NE(raw.find("             flags 0x00020002\n"), std::string::npos);
  EXPECT_EQ(raw.find("//"), std::string::npos);
  // Slot 8 covers a page the fixture script left as the linker wrote it; the script
  // inserted LC_SOURCE_VERSION into page 0 after the linker had signed it.
  const std::string slots = contents_of(child_at(directory, {"code_slots"}));
  // The second column is the page's file offset, slot times page size: 8 * 4096 = 0x8000.
  EXPECT_NE(slots.find("     8 0x00008000 91b1a494f0caa9cf6c68ebe855407d7800a7a6f8fcf3123a82241f46a1672434 matches\n"),
            std::string::npos);
  const std::string first_line = slots.substr(0, slots.find('\n'));
  // Just the slot, its offset and the verdict are pinned here; the stored hash between them is
  // left open.
  EXPECT_TRUE(first_line.starts_with("     0 0x00000000 ")) << first_line;
  EXPECT_TRUE(first_line.ends_with(" differs")) << first_line;
}

TEST(CodeDirectory, SignatureWithRequirementsAndEntitlements) {
  MountedMacho mounted = mount_thin("signature");
  const Node& signature = child_at(mounted.root, {"02 Segments", "1 __LINKEDIT", "1 LC_CODE_SIGNATURE"});
  const Node& directory = child_at(signature, {"0 CSSLOT_CODEDIRECTORY"});
  // The order is checked as well as the names.
  EXPECT_EQ(child_names(directory),
            (Names{"cs_generic_blob.human_readable", "blob.hex", "code_directory.human_readable", "code_directory.raw",
                   "special_slots", "code_slots"}));
  // The identifier follows the 88-byte header. Its 16 characters and terminating zero take 17
  // bytes, which puts the team at 88 + 17 = 105.
  const std::string text = contents_of(child_at(directory, {"code_directory.human_readable"}));
  EXPECT_NE(text.find("        identifier com.example.tool (offset 88)\n            teamID ABCDE12345 (offset 105)\n"),
            std::string::npos);
  EXPECT_NE(text.find("            CDHash 32d0c7591c7c34cffae2768881ce9f82859a0831\n"), std::string::npos);
  // Special slots are listed from the highest number down to 1, the order in which they lie in the
  // blob. Slots 7, 5 and 2 belong to the DER entitlements, the entitlements and the requirements,
  // which this signature holds.
  EXPECT_EQ(contents_of(child_at(directory, {"special_slots"})),
            "  -7 DER entitlements                ac9b910fd1865df6b0043a4b0d80597d0c3bd6e2a314052f7c3881723871deb6\n"
            "  -6 rep-specific                    0000000000000000000000000000000000000000000000000000000000000000\n"
            "  -5 entitlements                    60fd8d985d7bfeed5733b44ce4092f11cfefde9d9577c87c141f30f0ff262021\n"
            "  -4 application                     0000000000000000000000000000000000000000000000000000000000000000\n"
            "  -3 resource directory              0000000000000000000000000000000000000000000000000000000000000000\n"
            "  -2 requirements                    38a43cf7207f065b51db937fa5fbf218448be0be8cdc651a07c1b3829fa0d4f0\n"
            "  -1 Info.plist                      0000000000000000000000000000000000000000000000000000000000000000\n");
  EXPECT_EQ(contents_of(child_at(directory, {"code_slots"})),
            "     0 0x00000000 358195f5349859f0011b93b4a539cb3317a97805146c1b3a92985e7e151f3f01 matches\n");

  // "and" binds tighter than "or", so the last group needs its parentheses, while the "!" applies
  // to the info test alone. A bare existence match is rendered as a comment.
  const std::string designated =
      "identifier \"com.example.tool\" and anchor apple generic and "
      "(certificate leaf[subject.OU] = \"ABCDE12345\" or ! info[CFBundleVersion] /* exists */)";
  // The star after the quoted text marks a prefix match.
  const std::string library =
      "(cdhash H\"000102030405060708090a0b0c0d0e0f10111213\" or platform = 1) and "
      "certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate root[subject.CN] = \"Apple\"*";
  EXPECT_EQ(contents_of(child_at(signature, {"1 CSSLOT_REQUIREMENTS", "requirements.txt"})),
            "designated => " + designated + "\nlibrary => " + library + "\n");
  // Kind 3 means the designated requirement inside a requirement set, while among signature slots
  // 3 is the resource directory. The nested blob is named after the slot, hence this path for the
  // designated requirement.
  EXPECT_EQ(contents_of(child_at(signature, {"1 CSSLOT_REQUIREMENTS", "0 CSSLOT_RESOURCEDIR", "requirement.txt"})),
            designated + "\n");
  EXPECT_EQ(contents_of(child_at(signature, {"2 CSSLOT_ENTITLEMENTS", "entitlements.plist"})),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>com.apple.security.get-task-allow</key><true/></dict></plist>\n");
  // DER entitlements are shown by their dump only.
  EXPECT_EQ(child_names(child_at(signature, {"3 CSSLOT_DER_ENTITLEMENTS"})),
            (Names{"cs_generic_blob.human_readable", "blob.hex"}));
}

// A copy of `signature` with one byte of its code page changed after signing.
TEST(CodeDirectory, PageChangedAfterSigningDiffers) {
  MountedMacho mounted = mount_thin("signature_changed");
  // The hash is the same as for the unchanged fixture, because the line shows the value stored in
  // the directory. The changed page shows up in the verdict alone.
  EXPECT_EQ(contents_of(child_at(mounted.root, {"02 Segments", "1 __LINKEDIT", "1 LC_CODE_SIGNATURE",
                                                "0 CSSLOT_CODEDIRECTORY", "code_slots"})),
            "     0 0x00000000 358195f5349859f0011b93b4a539cb3317a97805146c1b3a92985e7e151f3f01 differs\n");
}

// Turns each pair of digits into one byte, so "a999" gives 0xa9 and 0x99. A single digit left at
// the end is dropped.
std::vector<uint8_t> from_hex(const std::string& digits) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Each hash type hashes the page the code limit and page size give; the digests of
// "abc" are the published test vectors of FIPS 180.
TEST(CodeDirectory, CodePagesAreHashedWithTheDirectorysHashType) {
  const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  const std::string sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string sha384 =
      "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7";
  struct Case {
    std::string what;
    std::string file;
    uint8_t hash_type;
    // The exponent of the page size, where 0 means that the code is a single page reaching up to
    // the limit.
    uint8_t page_size;
    // The number of bytes covered by the signature; bytes of the file after it are not hashed.
    uint32_t code_limit;
    std::string slot_hash;
    uint64_t slot;
    PageCheck expected;
  };
  // With exponent 2 the pages are 4 bytes long. In "wxyzabc!" slot 1 starts at byte 4 and the
  // limit of 7 ends it early, leaving "abc". With a limit of 3, slot 1 would start past the limit
  // and there is nothing to hash. The cut SHA-256 case keeps 40 digits, which are 20 bytes.
  const std::vector<Case> cases = {
      {"SHA-1, one page", "abc", HASH_TYPE_SHA1, 0, 3, sha1, 0, PageCheck::Matches},
      {"SHA-256", "abc", HASH_TYPE_SHA256, 0, 3, sha256, 0, PageCheck::Matches},
      {"SHA-256 cut to 20 bytes", "abc", HASH_TYPE_SHA256_TRUNCATED, 0, 3, sha256.substr(0, 40), 0,
       PageCheck::Matches},
      {"SHA-384", "abc", HASH_TYPE_SHA384, 0, 3, sha384, 0, PageCheck::Matches},
      {"a changed byte", "abd", HASH_TYPE_SHA256, 0, 3, sha256, 0, PageCheck::Differs},
      {"the code limit ends the last page", "abcdef", HASH_TYPE_SHA256, 0, 3, sha256, 0, PageCheck::Matches},
      {"second 4-byte page, cut by the limit", "wxyzabc!", HASH_TYPE_SHA256, 2, 7, sha256, 1, PageCheck::Matches},
      {"a page past the code limit", "abcabc", HASH_TYPE_SHA256, 2, 3, sha256, 1, PageCheck::OutsideFile},
      {"a page past the file", "ab", HASH_TYPE_SHA256, 0, 3, sha256, 0, PageCheck::OutsideFile},
      {"an unknown hash type", "abc", 9, 0, 3, sha256, 0, PageCheck::UnknownHashType},
  };
  for (const Case& c : cases) {
    // The directory holds views of hashes, so these bytes have to outlive the check below.
    const std::vector<uint8_t> hash = from_hex(c.slot_hash);
    CodeDirectory cd;
    cd.hash_type = c.hash_type;
    cd.page_size = c.page_size;
    cd.code_limit = c.code_limit;
    // Fills the slots up to and including the tested one, so that the index exists. Slot 1 needs
    // two entries.
    cd.code_hashes.assign(c.slot + 1, Bytes(hash));
    const std::vector<uint8_t> file(c.file.begin(), c.file.end());
    EXPECT_EQ(check_code_page(cd, file, c.slot), c.expected) << c.what;
  }
}

// Big-endian words and length-prefixed, padded data, as blobs hold them.
class BlobWriter {
 public:
  // Writes the most significant byte first: 0x20400 becomes 00 02 04 00.
  BlobWriter& u32(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
  }
  // The length counts the text without its padding: "xyz" gives the word 3, the three letters and
  // one zero byte. Padding is measured from the start of this buffer, which agrees with the
  // finished blob because the header added later is 8 bytes long.
  BlobWriter& data(const std::string& text) {
    u32(static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return *this;
  }
  // Adds no padding, so a count that is not a multiple of 4 leaves the words after it unaligned.
  BlobWriter& bytes(size_t count, uint8_t value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
  }
  // The bytes as a blob of `magic` whose length field is that of the whole.
  std::vector<uint8_t> blob(uint32_t magic) const {
    // Builds a separate buffer, so the writer itself stays without a header and can be used again.
    // The length covers the magic and itself, so an empty writer gives a blob of 8 bytes.
    BlobWriter whole;
    whole.u32(magic).u32(static_cast<uint32_t>(bytes_.size() + 8));
    whole.bytes_.insert(whole.bytes_.end(), bytes_.begin(), bytes_.end());
    return whole.bytes_;
  }

 private:
  // Holds the contents without magic and length.
  std::vector<uint8_t> bytes_;
};

// The word after a requirement's header that announces an expression. The opcodes follow it;
// opcode 0, written as a bare 0 in the tests, is False and prints as "never".
constexpr uint32_t EXPRESSION = 1;
constexpr uint32_t OP_TRUE = 1;
constexpr uint32_t OP_IDENT = 2;
constexpr uint32_t OP_ANCHOR_HASH = 4;
constexpr uint32_t OP_AND = 6;
constexpr uint32_t OP_OR = 7;
constexpr uint32_t OP_NOT = 9;
constexpr uint32_t OP_INFO_KEY_FIELD = 10;
constexpr uint32_t OP_CERT_FIELD_DATE = 22;
// A flag bit in an opcode. It says that length-prefixed data follows, which lets a decoder step
// over an opcode it does not know.
constexpr uint32_t GENERIC_SKIP = 0x40000000;
// A match operation whose operand is a timestamp of two words, the high one first.
constexpr uint32_t MATCH_BEFORE = 10;

// A requirement blob in expression form holding `expression`.
std::vector<uint8_t> requirement_blob(const BlobWriter& expression) {
  // Starts with the 12 bytes of magic, length and form word. The expression is turned into a blob
  // of its own merely to get at its bytes, and the 8 header bytes of that blob are left out when
  // it is appended.
  std::vector<uint8_t> whole = BlobWriter().u32(EXPRESSION).blob(CSMAGIC_REQUIREMENT);
  const std::vector<uint8_t> body = expression.blob(0);
  whole.insert(whole.end(), body.begin() + 8, body.end());
  // Rewrites the lowest byte of the big-endian length, so the whole must stay below 256 bytes. For
  // a lone True it is 12 + 4 = 16.
  whole[7] = static_cast<uint8_t>(whole.size());
  return whole;
}

TEST(CodeRequirement, OperatorsGetParenthesesOnlyWhereTheyBindLooser) {
  struct Case {
    std::string what;
    BlobWriter expression;
    std::string text;
  };
  std::vector<Case> cases;
  // Operators are stored before their operands, so these words read as And(Or(True, False), True).
  // The inner "or" binds looser than the "and" around it and gets parentheses, unlike the opposite
  // nesting in the next case.
  cases.push_back({"or inside and", BlobWriter().u32(OP_AND).u32(OP_OR).u32(OP_TRUE).u32(0).u32(OP_TRUE),
                   "(always or never) and always"});
  cases.push_back({"and inside or", BlobWriter().u32(OP_OR).u32(OP_AND).u32(OP_TRUE).u32(0).u32(OP_TRUE),
                   "always and never or always"});
  cases.push_back({"and under not", BlobWriter().u32(OP_NOT).u32(OP_AND).u32(OP_TRUE).u32(0),
                   "! (always and never)"});
  // The certificate slot comes before the hash.
  cases.push_back({"anchor hash", BlobWriter().u32(OP_ANCHOR_HASH).u32(0xffffffff).data("\xab\xcd"),
                   "certificate root = H\"abcd\""});
  // A quote or backslash inside the text has to be escaped, or it would be read as ending the
  // string or as an escape itself.
  cases.push_back({"quotes escaped", BlobWriter().u32(OP_IDENT).data("a\"b\\c"), "identifier \"a\\\"b\\\\c\""});
  // The field is an encoded object identifier. Its first byte joins two numbers as 40 * 1 + 2 = 42
  // = 0x2a, and the next byte adds 3, giving 1.2.3. The last two words form the timestamp, with 5
  // in the low half.
  cases.push_back({"match with a timestamp",
                   BlobWriter().u32(OP_CERT_FIELD_DATE).u32(0).data(std::string("\x2a\x03", 2)).u32(13).u32(0).u32(5),
                   "certificate leaf[timestamp.1.2.3] >= timestamp 5"});
  cases.push_back({"a skippable unknown opcode", BlobWriter().u32(GENERIC_SKIP | 0x99).data("xyz"),
                   "/* unknown opcode 0x40000099 */"});
  for (Case& c : cases) {
    const std::vector<uint8_t> blob = requirement_blob(c.expression);  // the decoded fields view it
    Result<RequirementExpression> decoded = decode_requirement(blob);
    // Fatal, since the result may only be dereferenced when decoding succeeded.
    ASSERT_TRUE(decoded.ok()) << c.what << ": " << decoded.error().message;
    EXPECT_EQ(requirement_text(*decoded), c.text) << c.what;
  }
}

// An operator's operands follow it; a field opcode reads its certificate slot, its
// field and its match in that order; an unknown opcode that may be skipped passes over
// its data, so what follows it decodes.
TEST(CodeRequirement, DecodesOperandsFieldsAndSkippedDataInStoredOrder) {
  const std::string oid("\x2a\x03", 2);
  // Read in stored order, this is And(Or(unknown, Not(True)), CertFieldDate). If the data of the
  // unknown opcode were not passed over, its length and letters would be taken for the next
  // opcodes.
  const BlobWriter expression = BlobWriter()
                                    .u32(OP_AND)
                                    .u32(OP_OR)
                                    .u32(GENERIC_SKIP | 0x99)
                                    .data("xyz")
                                    .u32(OP_NOT)
                                    .u32(OP_TRUE)
                                    .u32(OP_CERT_FIELD_DATE)
                                    .u32(0xfffffffe)
                                    .data(oid)
                                    .u32(MATCH_BEFORE)
                                    .u32(1)
                                    .u32(2);
  const std::vector<uint8_t> blob = requirement_blob(expression);
  Result<RequirementExpression> decoded = decode_requirement(blob);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  const RequirementExpression& both = *decoded;
  EXPECT_EQ(both.op(), RequirementOp::And);
  // The sizes are checked fatally before the operands are indexed.
  ASSERT_EQ(both.operands.size(), 2u);
  const RequirementExpression& either = both.operands[0];
  EXPECT_EQ(either.op(), RequirementOp::Or);
  ASSERT_EQ(either.operands.size(), 2u);
  // The opcode is kept whole, flag included, so that it can be printed as found.
  EXPECT_EQ(either.operands[0].opcode, GENERIC_SKIP | 0x99);
  EXPECT_TRUE(either.operands[0].operands.empty());
  EXPECT_EQ(either.operands[1].op(), RequirementOp::Not);
  ASSERT_EQ(either.operands[1].operands.size(), 1u);
  EXPECT_EQ(either.operands[1].operands[0].op(), RequirementOp::True);
  const RequirementExpression& date = both.operands[1];
  EXPECT_EQ(date.op(), RequirementOp::CertFieldDate);
  // 0xfffffffe read as a signed number.
  EXPECT_EQ(date.certificate, -2);
  // The decoded field keeps the encoded bytes; the dotted form appears when the text is made.
  EXPECT_EQ(std::string(as_text(date.field)), oid);
  EXPECT_EQ(date.match.op, RequirementMatchOp::Before);
  // The high word is 1 and the low word 2: 2^32 + 2 = 4294967298.
  EXPECT_EQ(date.match.timestamp, 0x100000002u);
  EXPECT_EQ(requirement_text(both),
            "(/* unknown opcode 0x40000099 */ or ! always) and certificate -2[timestamp.1.2.3] < timestamp 4294967298");
}

// Entries in index order, each decoded from the offset it gives; kinds without a name
// keep their number.
TEST(CodeRequirement, SetEntriesInIndexOrder) {
  const std::vector<uint8_t> always = requirement_blob(BlobWriter().u32(OP_TRUE));
  const std::vector<uint8_t> never = requirement_blob(BlobWriter().u32(0));
  // Magic, length and count take 12 bytes, and each index entry, a kind and an offset, takes 8.
  // The first requirement therefore starts at 28 and, being 16 bytes long, is followed by the
  // second at 44.
  const uint32_t first = 12 + 2 * 8;
  const uint32_t second = first + static_cast<uint32_t>(always.size());
  // The first index entry points to the later requirement, so index order and storage order differ
  // and the test can tell them apart.
  std::vector<uint8_t> set = BlobWriter().u32(2).u32(9).u32(second).u32(3).u32(first).blob(CSMAGIC_REQUIREMENTS);
  set.insert(set.end(), always.begin(), always.end());
  set.insert(set.end(), never.begin(), never.end());
  // The requirements were appended after the length had been written. The full size, 28 + 2 * 16 =
  // 60, fits the lowest byte.
  set[7] = static_cast<uint8_t>(set.size());
  Result<std::vector<RequirementSetEntry>> decoded = decode_requirement_set(set);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[0].kind, 9u);
  EXPECT_EQ((*decoded)[0].expression.op(), RequirementOp::False);
  EXPECT_EQ((*decoded)[1].kind, 3u);
  EXPECT_EQ((*decoded)[1].expression.op(), RequirementOp::True);
  // Kind 3 is printed as "designated", while 9 has no name and appears as a number.
  EXPECT_EQ(requirement_set_text(*decoded), "kind 9 => never\ndesignated => always\n");
}

TEST(CodeRequirement, HostileExpressionsGiveAnError) {
  struct Case {
    std::string what;
    std::vector<uint8_t> blob;
    std::string error;
  };
  // Plain recursion over a hundred thousand nested operators could exhaust the stack, so the
  // decoder needs a bound on depth. The expression is complete, which leaves the nesting as the
  // reason to refuse it.
  BlobWriter deep;
  deep.u32(EXPRESSION);
  for (int i = 0; i < 100000; ++i) deep.u32(OP_NOT);
  deep.u32(OP_TRUE);
  // These cases write the form word themselves and use blob, which fills in the complete length;
  // requirement_blob would patch just one byte of it. Opcode 0x77 lacks the skip flag and so is
  // refused, unlike 0x40000099 above. A data length of 0xffffffff would wrap a 32-bit sum of
  // position and length.
  const std::vector<Case> cases = {
      {"nested deeper than the bound", deep.blob(CSMAGIC_REQUIREMENT), "Requirement expression is nested too deeply"},
      {"data longer than the blob", BlobWriter().u32(EXPRESSION).u32(OP_IDENT).u32(0xffffffff).blob(CSMAGIC_REQUIREMENT),
       "Requirement expression runs past the end of its blob"},
      {"an operand missing", BlobWriter().u32(EXPRESSION).u32(OP_AND).u32(OP_TRUE).blob(CSMAGIC_REQUIREMENT),
       "Requirement expression runs past the end of its blob"},
      {"unknown opcode", BlobWriter().u32(EXPRESSION).u32(0x77).blob(CSMAGIC_REQUIREMENT), "Unknown requirement opcode"},
      {"unknown match", BlobWriter().u32(EXPRESSION).u32(OP_INFO_KEY_FIELD).data("k").u32(99).blob(CSMAGIC_REQUIREMENT),
       "Unknown requirement match operation"},
      {"not an expression", BlobWriter().u32(2).u32(OP_TRUE).blob(CSMAGIC_REQUIREMENT),
       "Requirement is not in expression form"},
      {"header only", BlobWriter().blob(CSMAGIC_REQUIREMENT), "Requirement blob is outside the signature"},
  };
  for (const Case& c : cases) {
    Result<RequirementExpression> decoded = decode_requirement(c.blob);
    ASSERT_FALSE(decoded.ok()) << c.what;
    EXPECT_EQ(decoded.error().message, c.error) << c.what;
  }
  // A set whose index runs past its blob.
  const std::vector<uint8_t> set = BlobWriter().u32(0xffffffff).u32(3).u32(12).blob(CSMAGIC_REQUIREMENTS);
  // The count claims 4294967295 entries, but the blob is 20 bytes long and has room for one. At 8
  // bytes an entry, the claimed index size does not fit in 32 bits.
  EXPECT_EQ(testing::message_of(decode_requirement_set(set)), "Requirement set index is outside the blob");
  // A hundred entries that all lead to one 400-byte requirement would read ten times
  // the set's bytes.
  constexpr uint32_t ENTRIES = 100;
  BlobWriter shared;
  shared.u32(ENTRIES);
  // All entries carry the offset 12 + 8 * 100 = 812, the first byte after the index.
  for (uint32_t i = 0; i < ENTRIES; ++i) shared.u32(3).u32(12 + 8 * ENTRIES);
  BlobWriter long_requirement;
  // 8 bytes of header, three words for form, opcode and length, and 380 characters make 400 bytes.
  long_requirement.u32(EXPRESSION).u32(OP_IDENT).data(std::string(380, 'x'));
  const std::vector<uint8_t> requirement = long_requirement.blob(CSMAGIC_REQUIREMENT);
  std::vector<uint8_t> shared_set = shared.blob(CSMAGIC_REQUIREMENTS);
  shared_set.insert(shared_set.end(), requirement.begin(), requirement.end());
  const uint32_t total = static_cast<uint32_t>(shared_set.size());
  // The set is 812 + 400 = 1212 bytes long, more than one byte can express, so all four length
  // bytes are rewritten: 00 00 04 bc.
  for (int i = 0; i < 4; ++i) shared_set[4 + i] = static_cast<uint8_t>(total >> (24 - 8 * i));
  // Each entry is valid by itself. The set is refused for the sum of the bytes its entries lead
  // to, which bounds the work a small input can cause.
  EXPECT_EQ(testing::message_of(decode_requirement_set(shared_set)),
            "Requirement set entries share more bytes than the set holds");
}

// A CodeDirectory of version 0x20400 with the given counts, hash size and hash offset,
// and `tail` bytes after the 88-byte header.
std::vector<uint8_t> code_directory(uint32_t special, uint32_t code, uint8_t hash_size, uint32_t hash_offset,
                                    size_t tail, uint8_t hash_type = 2) {
  // The words are, in order, version, flags, hash offset, identifier offset, the two slot counts
  // and the code limit. With the 8 bytes of magic and length they fill the first 36 bytes.
  BlobWriter fields;
  fields.u32(0x20400).u32(0).u32(hash_offset).u32(88).u32(special).u32(code).u32(4096);
  // Packs four one-byte fields into a word: hash size, hash type, a zero and the page size
  // exponent. Hash size 4 and type 2 give 0x0402000c.
  fields.u32(static_cast<uint32_t>(hash_size) << 24 | static_cast<uint32_t>(hash_type) << 16 | 0 << 8 | 12).u32(0);
  // 44 zero bytes complete the header, 36 + 8 + 44 = 88, and the tail is room for the identifier
  // and the hashes.
  fields.bytes(44, 0).bytes(tail, 0);
  return fields.blob(CSMAGIC_CODEDIRECTORY);
}

TEST(CodeDirectory, SlotsMustLieInsideTheBlob) {
  struct Case {
    std::string what;
    std::vector<uint8_t> blob;
    std::string error;  // empty: decodes
  };
  // In the sound case the special slot takes bytes 88 to 91 and the code slots 92 to 99 of a
  // 104-byte blob. A hash size of 0 is accepted only without slots, as any number of empty hashes
  // would fit. The huge counts times 32 exceed 32 bits, so the bounds need wider arithmetic.
  const std::vector<Case> cases = {
      {"sound", code_directory(1, 2, 4, 92, 16), ""},
      {"no slots", code_directory(0, 0, 0, 88, 0), ""},
      {"four billion slots of no bytes", code_directory(0, 0xffffffff, 0, 88, 0), "CodeDirectory hash size is 0"},
      {"code slots past the end", code_directory(0, 0xffffffff, 32, 88, 64), "CodeDirectory hash slots are outside the blob"},
      {"special slots before the start", code_directory(0xffffffff, 0, 32, 88, 0),
       "CodeDirectory hash slots are outside the blob"},
      {"shorter than its version's header", BlobWriter().u32(0x20400).bytes(20, 0).blob(CSMAGIC_CODEDIRECTORY),
       "CodeDirectory header is outside the blob"},
  };
  for (const Case& c : cases) {
    Result<CodeDirectory> decoded = decode_code_directory(c.blob);
    // A successful decode counts as an empty message, which lets one comparison serve both
    // outcomes.
    EXPECT_EQ(decoded.ok() ? std::string() : decoded.error().message, c.error) << c.what;
  }
  // Decodes from the blob kept in the table, because the result refers to those bytes.
  Result<CodeDirectory> sound = decode_code_directory(cases[0].blob);
  ASSERT_TRUE(sound.ok());
  EXPECT_EQ(sound->special_hashes.size(), 1u);
  EXPECT_EQ(sound->code_hashes.size(), 2u);
  // The identifier offset points at the zero bytes after the header: an empty name.
  EXPECT_NE(code_directory_text(*sound, true).find("        identifier  (offset 88)\n"), std::string::npos);
}

// Special slot 1 lies just before the hash offset, the code slots from it on.
TEST(CodeDirectory, SlotHashesAreViewsOfTheBlob) {
  std::vector<uint8_t> blob = code_directory(2, 2, 4, 96, 16);
  // From 88 on, each byte holds its own offset, so the contents of a hash tell where it was taken
  // from.
  for (size_t i = 88; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i);
  Result<CodeDirectory> decoded = decode_code_directory(blob);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  auto at = [&](size_t offset) { return std::vector<uint8_t>(blob.begin() + offset, blob.begin() + offset + 4); };
  auto bytes = [](Bytes hash) { return std::vector<uint8_t>(hash.begin(), hash.end()); };
  ASSERT_EQ(decoded->special_hashes.size(), 2u);
  // Special slots run backwards from the hash offset of 96: slot 1 is at 96 - 4 = 92 and slot 2 at
  // 96 - 8 = 88.
  EXPECT_EQ(bytes(decoded->special_hashes[0]), at(92));
  EXPECT_EQ(bytes(decoded->special_hashes[1]), at(88));
  ASSERT_EQ(decoded->code_hashes.size(), 2u);
  // Code slot i is at 96 + 4 * i.
  EXPECT_EQ(bytes(decoded->code_hashes[0]), at(96));
  EXPECT_EQ(bytes(decoded->code_hashes[1]), at(100));
  EXPECT_EQ(decoded->blob.size(), blob.size());
  EXPECT_EQ(decoded->hash_size, 4u);
  EXPECT_EQ(decoded->page_size, 12u);
  EXPECT_EQ(decoded->code_limit, 4096u);
  // Version 0x20400 includes the executable segment fields, but neither the runtime nor the
  // linkage fields that later versions add.
  ASSERT_TRUE(decoded->exec_seg_flags.has_value());
  EXPECT_FALSE(decoded->runtime.has_value());
  EXPECT_FALSE(decoded->linkage.has_value());
}

// The expected hashes are those of Python's hashlib over the same 104 bytes, cut to 20.
TEST(CodeDirectory, CdHashIsTheHashOfTheWholeBlobByItsHashType) {
  struct Case {
    uint8_t hash_type;
    std::optional<std::string> cdhash;
  };
  // The hash type is itself part of the hashed blob, so types 2 and 3 give different results
  // although both are SHA-256 cut to 20 bytes. An unknown type leaves the hash unset, yet the
  // directory still decodes.
  const Case cases[] = {
      {1, "42b23418b85e196e9b1f08cd166bda4aa52eb012"},  // SHA-1
      {2, "12aa1886e57ecf498b0c85036a9cdeaa3f47f07b"},  // SHA-256
      {3, "191b9fed5dfbaed99b81743e2a4442c86ea5ea61"},  // SHA-256, truncated
      {4, "1b0b98de771ba8afac756f5580efedff377a1a72"},  // SHA-384
      {0, std::nullopt},
      {5, std::nullopt},
  };
  for (const Case& c : cases) {
    // The cast makes the trace show a number; a uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.hash_type));
    const std::vector<uint8_t> blob = code_directory(1, 2, 4, 92, 16, c.hash_type);
    // Guards the expected values, which hold for exactly these 88 + 16 bytes.
    ASSERT_EQ(blob.size(), 104u);
    Result<CodeDirectory> decoded = decode_code_directory(blob);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    // Fatal, so that past the next line both optionals are known to hold a value.
    ASSERT_EQ(decoded->cdhash.has_value(), c.cdhash.has_value());
    if (!c.cdhash) continue;
    std::string digits;
    for (uint8_t byte : *decoded->cdhash) append_hex_byte(digits, byte);
    EXPECT_EQ(digits, *c.cdhash);
  }
}

TEST(CodeDirectory, FieldsFollowTheVersion) {
  struct Case {
    uint32_t version;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Each row names fields its version has and, except for the newest, fields that come with a
  // later version, so both edges of a version step are checked.
  const std::vector<Case> cases = {
      {0x20001, {"spare2"}, {"scatterOffset", "teamOffset"}},
      {0x20100, {"scatterOffset"}, {"teamOffset"}},
      {0x20200, {"teamOffset"}, {"codeLimit64"}},
      {0x20300, {"codeLimit64"}, {"execSegBase"}},
      {0x20400, {"execSegFlags"}, {"runtime"}},
      {0x20500, {"runtime", "preEncryptOffset"}, {"linkageHashType"}},
      {0x20600, {"linkageHashType 2 // SHA256", "linkageSize 7"}, {}},
  };
  for (const Case& c : cases) {
    // The fields of the newest version, all zero but a linkage hash type of 2 and a
    // linkage size of 7, then an empty identifier.
    BlobWriter fields;
    // Both offsets point at 108, the end of the newest header, where the last four zero bytes hold
    // the empty identifier. The blob is equally long for all versions, so what is shown must
    // depend on the version and not on the bytes available. The hash size of 0 is accepted because
    // there are no slots.
    fields.u32(c.version).u32(0).u32(108).u32(108).u32(0).u32(0).u32(0).u32(0).u32(0);
    fields.bytes(44, 0).bytes(8, 0).u32(0x02000000).u32(0).u32(7).bytes(4, 0);
    const std::vector<uint8_t> blob = fields.blob(CSMAGIC_CODEDIRECTORY);
    Result<CodeDirectory> decoded = decode_code_directory(blob);
    ASSERT_TRUE(decoded.ok()) << c.version << ": " << decoded.error().message;
    const std::string text = code_directory_text(*decoded, true);
    // The space in front ties the match to the start of a name. An entry may include the value
    // too, as "linkageSize 7" does.
    for (const std::string& field : c.present) EXPECT_NE(text.find(" " + field), std::string::npos) << field;
    for (const std::string& field : c.absent) EXPECT_EQ(text.find(" " + field + " "), std::string::npos) << field;
  }
}

}  // namespace
}  // namespace tessel
