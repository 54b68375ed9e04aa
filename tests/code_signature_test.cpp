/*
 * Builds code signature bytes by hand, or reads them from a fixture, and checks both the decoded
 * blobs and the tree of directories and text files made from them. SignatureBytes writes the
 * input, as_dir puts the resulting entries under one root for lookups by path, and read_hex_dump
 * turns a dump back into bytes for comparison with the source. The decoding tests call
 * decode_code_signature_blob directly, while the layout and damage tests go through
 * code_signature_entries. Offsets in the hand-built input are worked out from header sizes, so
 * blobs must be appended in the order their index entries assume.
 */
#include "macho/tree/code_signature_entries.hpp"
#include "macho/read/code_signature.hpp"
#include "macho/text/code_signature_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::child_names;
using testing::children_of;
using testing::contents_of;

// A blob's magic decides how it is decoded: the embedded signature and requirements magics
// introduce an index of slots, while the other three here are read as a plain header and payload.
constexpr uint32_t EMBEDDED_SIGNATURE = 0xfade0cc0;
constexpr uint32_t REQUIREMENTS = 0xfade0c01;
constexpr uint32_t CODE_DIRECTORY = 0xfade0c02;
constexpr uint32_t DETACHED_SIGNATURE = 0xfade0cc1;
constexpr uint32_t BLOB_WRAPPER = 0xfade0b01;

// The slot type supplies the directory's label but not the blob's format. Some tests below put a
// super blob in a CodeDirectory slot and still expect it to be shown as a super blob.
constexpr uint32_t SLOT_CODE_DIRECTORY = 0;
constexpr uint32_t SLOT_REQUIREMENTS = 2;
constexpr uint32_t SLOT_SIGNATURE = 0x10000;

// Kept as a std::string because it is listed among expected child names and used as a path
// element.
const std::string ERROR_FILE(ERROR_FILE_NAME);
// Expected for an offset of zero or beyond the data, and also when a slot is refused because of
// nesting depth or the amount of output.
const std::string OFFSET_ERROR = "Invalid code signature blob offset";
// Expected when a generic blob's length is smaller than its 8-byte header or reaches beyond the
// data. The header text is still shown beside this error.
const std::string LENGTH_ERROR = "Invalid code signature blob length";
// Expected when fewer than four bytes remain where a blob should start, including an offset
// exactly at the end of the data.
const std::string MAGIC_ERROR = "Cannot read magic from code signature";

// Builds signature bytes blob by blob, big-endian.
class SignatureBytes {
 public:
  SignatureBytes& u32(uint32_t value) {
    // Shifting by 24, 16, 8 and 0 writes the highest byte first whatever the host's byte order, so
    // 0xfade0cc0 becomes fa de 0c c0.
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
  }
  // Header and index of a super blob; its slots' blobs are appended separately.
  SignatureBytes& super_blob(uint32_t magic, uint32_t length, const std::vector<CodeSignatureBlobIndex>& slots) {
    // The count comes from the slot list, but the length is written as given, so a test can make
    // it disagree with the data. The header and index take 12 + 8 * n bytes, which is where the
    // first appended blob lands.
    u32(magic).u32(length).u32(static_cast<uint32_t>(slots.size()));
    for (const CodeSignatureBlobIndex& slot : slots) u32(slot.type).u32(slot.offset);
    return *this;
  }
  // A generic blob whose `length` field may disagree with the `payload_size` bytes written.
  SignatureBytes& generic_blob(uint32_t magic, uint32_t length, size_t payload_size) {
    u32(magic).u32(length);
    // Consecutive payload bytes differ (1, 8, 15, ...), and the pattern repeats only after 256
    // bytes, so a payload taken from a slightly wrong position doesn't compare equal.
    for (size_t i = 0; i < payload_size; ++i) bytes_.push_back(static_cast<uint8_t>(i * 7 + 1));
    return *this;
  }
  // The consistent form: the length field covers the 8 header bytes as well, so a payload of 5
  // bytes is written with length 13.
  SignatureBytes& generic_blob(uint32_t magic, size_t payload_size) {
    return generic_blob(magic, static_cast<uint32_t>(payload_size + 8), payload_size);
  }
  // Lets a test confirm that its hand-computed offsets and lengths match what was really written.
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  // Gives a view of the builder's own storage, not a copy. The builder must outlive it, and
  // appending more bytes may reallocate the storage and leave an earlier view dangling.
  Bytes bytes() const { return bytes_; }
  // Returns a copy, which a table of cases needs when it takes bytes from a temporary builder that
  // is gone at the end of the expression.
  std::vector<uint8_t> vector() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A directory stand-in so that lookups can start from a list of entries.
Node as_dir(std::vector<Node> entries) { return dir_node("signature", std::move(entries)); }

// An empty dump leaves the address at 0 and the byte list empty, so a test that cares about the
// address needs a dump with at least one row.
struct DumpedBytes {
  uint64_t first_address = 0;
  std::vector<uint8_t> bytes;
};

// Reads a hex dump back into its bytes, checking that the row addresses run on by 16.
DumpedBytes read_hex_dump(const std::string& dump) {
  DumpedBytes result;
  std::istringstream lines(dump);
  std::string line;
  for (uint64_t row = 0; std::getline(lines, line); ++row) {
    // The row address is the hexadecimal text before the first colon. The text column may contain
    // colons too, but it comes later in the line.
    const size_t colon = line.find(':');
    const uint64_t address = std::stoull(line.substr(0, colon), nullptr, 16);
    if (row == 0) result.first_address = address;
    // With a first address of 0xc160, the third row (row == 2) must start with c180. A mismatch is
    // reported with the line and reading goes on.
    EXPECT_EQ(address, result.first_address + 16 * row) << line;
    // After the colon come 3 spaces and a 48-character byte column: two groups of eight pairs, 23
    // characters each, with 2 spaces between them. Cutting there keeps the text column out, whose
    // characters could otherwise be parsed as hex.
    std::istringstream byte_column(line.substr(colon + 1, 3 + 48));
    std::string pair;
    while (byte_column >> pair) result.bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return result;
}

size_t count_nodes(const std::vector<Node>& entries) {
  // Counts the entries of this list, then adds what lies below each directory. The root that
  // as_dir would add isn't included, and an empty list gives 0.
  size_t count = entries.size();
  for (const Node& entry : entries) {
    if (is_directory(entry)) count += count_nodes(children_of(entry));
  }
  return count;
}

// ---- A real signature ----

TEST(CodeSignatureSigned, AdHocSignatureOfArm64Executable) {
  // LC_CODE_SIGNATURE of the fixture as llvm-otool -l reports it.
  constexpr uint64_t DATAOFF = 49504;
  // The signature covers file bytes 49504 up to 50048, and 49504 is the 0xc160 seen in the dump
  // below.
  constexpr uint64_t DATASIZE = 544;
  const std::vector<uint8_t> file = testing::read_fixture("macho/exe_arm64");
  // Has to stop the test before the subspan below, which requires the range to lie inside the
  // file.
  ASSERT_GE(file.size(), DATAOFF + DATASIZE);
  const Bytes signature = Bytes(file).subspan(DATAOFF, DATASIZE);

  // The signature view starts at its own byte 0, so its position in the file is passed separately
  // for the dump addresses.
  const Node tree = as_dir(code_signature_entries(signature, DATAOFF, file));

  EXPECT_EQ(child_names(tree), (std::vector<std::string>{"cs_super_blob.human_readable", "0 CSSLOT_CODEDIRECTORY"}));
  // The header and its single index entry end at byte 20, yet the blob starts at 24. The stored
  // offset is what locates a blob, not the end of the index. The code directory's 520 bytes then
  // fill the rest: 24 + 520 = 544.
  EXPECT_EQ(contents_of(child_at(tree, {"cs_super_blob.human_readable"})),
            "CS_SuperBlob\n"
            "    magic 0xfade0cc0 // CSMAGIC_EMBEDDED_SIGNATURE\n"
            "   length 544\n"
            "    count 1\n"
            "\n"
            "  CS_BlobIndex 0\n"
            "       type 0x00000000 // CSSLOT_CODEDIRECTORY\n"
            "     offset 24\n");
  const Node& code_directory = child_at(tree, {"0 CSSLOT_CODEDIRECTORY"});
  // The header text and raw payload come first, as for other generic blobs, followed by the
  // entries decoded from the CodeDirectory itself.
  EXPECT_EQ(child_names(code_directory),
            (std::vector<std::string>{"cs_generic_blob.human_readable", "blob.hex", "code_directory.human_readable",
                                      "code_directory.raw", "code_slots"}));
  EXPECT_EQ(contents_of(child_at(code_directory, {"cs_generic_blob.human_readable"})),
            "CS_GenericBlob\n"
            "    magic 0xfade0c02 // CSMAGIC_CODEDIRECTORY\n"
            "   length 520\n");

  // The payload runs from 8 bytes into the code directory (24 into the signature) to
  // the end of the signature, but is addressed from the signature's own offset.
  const std::string dump = contents_of(child_at(code_directory, {"blob.hex"}));
  EXPECT_EQ(dump.substr(0, dump.find('\n')),
            "c160:   00 02 04 00 00 02 00 02  00 00 00 68 00 00 00 58   ...........h...X");
  const DumpedBytes dumped = read_hex_dump(dump);
  EXPECT_EQ(dumped.first_address, DATAOFF);
  // The payload starts at 24 + 8 = 32, leaving 544 - 32 = 512 bytes, which is also the blob's
  // length of 520 without its header.
  EXPECT_EQ(dumped.bytes, std::vector<uint8_t>(file.begin() + DATAOFF + 32, file.begin() + DATAOFF + DATASIZE));
}

// ---- Decoded blobs ----

TEST(CodeSignatureDecoding, MagicDecidesBetweenSuperAndGenericBlob) {
  struct Case {
    uint32_t magic;
    bool super;
  };
  const Case cases[] = {
      {EMBEDDED_SIGNATURE, true},  {REQUIREMENTS, true},  {CODE_DIRECTORY, false},
      {DETACHED_SIGNATURE, false}, {BLOB_WRAPPER, false}, {0x12345678, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    // These 12 bytes are valid under both readings: a super blob with a count of 0, or a generic
    // blob with a 4-byte payload. The magic is therefore the sole reason for a different outcome.
    const SignatureBytes blob = SignatureBytes().u32(c.magic).u32(12).u32(0);
    DecodedCodeSignatureBlob decoded = decode_code_signature_blob(blob.bytes());
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(std::holds_alternative<CodeSignatureSuperBlob>(*decoded), c.super);
  }
}

TEST(CodeSignatureDecoding, SuperBlobIndexAsStored) {
  SignatureBytes signature;
  // Only 28 bytes exist, but the length says 0x1000 and the second offset points far outside.
  // Decoding a super blob reports both numbers as stored and leaves checking the offsets to the
  // layout step.
  signature.super_blob(EMBEDDED_SIGNATURE, 0x1000, {{SLOT_CODE_DIRECTORY, 28}, {SLOT_SIGNATURE, 0x12345}});
  DecodedCodeSignatureBlob decoded = decode_code_signature_blob(signature.bytes());
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  const auto& super = std::get<CodeSignatureSuperBlob>(*decoded);
  EXPECT_EQ(super.magic, EMBEDDED_SIGNATURE);
  EXPECT_EQ(super.length, 0x1000u);
  ASSERT_EQ(super.index.size(), 2u);
  EXPECT_EQ(super.index[0].type, SLOT_CODE_DIRECTORY);
  EXPECT_EQ(super.index[0].offset, 28u);
  EXPECT_EQ(super.index[1].type, SLOT_SIGNATURE);
  EXPECT_EQ(super.index[1].offset, 0x12345u);
  // Counted from the index that was read, 12 + 2 * 8 = 28, and not taken from the length field.
  EXPECT_EQ(blob_header_and_payload_size(super), 28u);
}

TEST(CodeSignatureDecoding, GenericPayloadRunsToTheLengthWhenItFits) {
  struct Case {
    const char* what;
    uint32_t length;
    size_t written;
    std::optional<size_t> payload;
  };
  // A length of 13 leaves 13 - 8 = 5 payload bytes, and 10 leaves 2 with the rest ignored. A
  // length of 4 doesn't cover the header, and 14 asks for 6 bytes where 5 were written. Neither of
  // those has a payload, which is distinct from the empty payload that length 8 gives.
  const Case cases[] = {
      {"exact", 13, 5, 5},
      {"shorter than the data", 10, 5, 2},
      {"header only", 8, 0, 0},
      {"below the header", 4, 5, std::nullopt},
      {"past the data", 14, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SignatureBytes signature = SignatureBytes().generic_blob(CODE_DIRECTORY, c.length, c.written);
    DecodedCodeSignatureBlob decoded = decode_code_signature_blob(signature.bytes());
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    const auto& generic = std::get<CodeSignatureGenericBlob>(*decoded);
    // The length is reported as stored even when it is unusable, so the header text can still show
    // it.
    EXPECT_EQ(generic.length, c.length);
    ASSERT_EQ(generic.payload.has_value(), c.payload.has_value());
    if (c.payload) {
      // Equal pointers mean the payload is a view into the input, so the input bytes must outlive
      // the decoded blob.
      EXPECT_EQ(generic.payload->data(), signature.bytes().data() + 8);
      EXPECT_EQ(generic.payload->size(), *c.payload);
    }
    // A missing payload counts as zero bytes, which leaves just the 8-byte header.
    EXPECT_EQ(blob_header_and_payload_size(generic), 8 + c.payload.value_or(0));
  }
}

// ---- Texts and layout ----

TEST(CodeSignatureLayout, TwoSlotSignatureRendersBothBlobTexts) {
  SignatureBytes signature;
  // The index ends at 12 + 2 * 8 = 28, where the code directory starts. Its 3332 payload bytes and
  // 8-byte header end at 3368, where the empty wrapper brings the total to 3376.
  signature.super_blob(EMBEDDED_SIGNATURE, 3376, {{SLOT_CODE_DIRECTORY, 28}, {SLOT_SIGNATURE, 3368}})
      .generic_blob(CODE_DIRECTORY, 3332)
      .generic_blob(BLOB_WRAPPER, 0);
  ASSERT_EQ(signature.size(), 3376u);

  const Node tree = as_dir(code_signature_entries(signature.bytes(), 0x8000, {}));

  EXPECT_EQ(child_names(tree), (std::vector<std::string>{"cs_super_blob.human_readable", "0 CSSLOT_CODEDIRECTORY",
                                                         "1 CSSLOT_SIGNATURESLOT"}));
  EXPECT_EQ(contents_of(child_at(tree, {"cs_super_blob.human_readable"})),
            "CS_SuperBlob\n"
            "    magic 0xfade0cc0 // CSMAGIC_EMBEDDED_SIGNATURE\n"
            "   length 3376\n"
            "    count 2\n"
            "\n"
            "  CS_BlobIndex 0\n"
            "       type 0x00000000 // CSSLOT_CODEDIRECTORY\n"
            "     offset 28\n"
            "\n"
            "  CS_BlobIndex 1\n"
            "       type 0x00010000 // CSSLOT_SIGNATURESLOT\n"
            "     offset 3368\n");
  EXPECT_EQ(contents_of(child_at(tree, {"0 CSSLOT_CODEDIRECTORY", "cs_generic_blob.human_readable"})),
            "CS_GenericBlob\n"
            "    magic 0xfade0c02 // CSMAGIC_CODEDIRECTORY\n"
            "   length 3340\n");
  // A blob of length 8 has no payload.
  EXPECT_EQ(child_names(child_at(tree, {"1 CSSLOT_SIGNATURESLOT"})),
            (std::vector<std::string>{"cs_generic_blob.human_readable", "blob.hex"}));
  // An empty payload still gets its file, with no rows in it. A payload that is absent because of
  // a bad length gets no blob.hex but an error file instead.
  EXPECT_EQ(contents_of(child_at(tree, {"1 CSSLOT_SIGNATURESLOT", "blob.hex"})), "");
}

TEST(CodeSignatureLayout, TypicalSignatureWithEmptyRequirements) {
  constexpr uint64_t FILE_OFFSET = 0x4000;
  SignatureBytes signature;
  // The three index entries end at 12 + 3 * 8 = 36. The blobs then take 24, 12 and 8 bytes, which
  // gives the offsets 36, 60 and 72 and the total of 80.
  signature.super_blob(EMBEDDED_SIGNATURE, 80, {{SLOT_CODE_DIRECTORY, 36}, {SLOT_REQUIREMENTS, 60}, {SLOT_SIGNATURE, 72}})
      .generic_blob(CODE_DIRECTORY, 16)
      .super_blob(REQUIREMENTS, 12, {})
      .generic_blob(BLOB_WRAPPER, 0);
  ASSERT_EQ(signature.size(), 80u);

  const Node tree = as_dir(code_signature_entries(signature.bytes(), FILE_OFFSET, {}));

  EXPECT_EQ(child_names(tree), (std::vector<std::string>{"cs_super_blob.human_readable", "0 CSSLOT_CODEDIRECTORY",
                                                         "1 CSSLOT_REQUIREMENTS", "2 CSSLOT_SIGNATURESLOT"}));
  const Node& requirements = child_at(tree, {"1 CSSLOT_REQUIREMENTS"});
  // A nested super blob with no slots yields its text alone: it has no slot directories, and
  // blob.hex belongs to generic blobs.
  EXPECT_EQ(child_names(requirements), (std::vector<std::string>{"cs_super_blob.human_readable"}));
  EXPECT_EQ(contents_of(child_at(requirements, {"cs_super_blob.human_readable"})),
            "CS_SuperBlob\n"
            "    magic 0xfade0c01 // CSMAGIC_REQUIREMENTS\n"
            "   length 12\n"
            "    count 0\n");
  // Nested payloads are addressed from the signature's offset, not from their own position.
  const DumpedBytes payload = read_hex_dump(contents_of(child_at(tree, {"0 CSSLOT_CODEDIRECTORY", "blob.hex"})));
  // The dump starts at 0x4000, although these bytes would lie at 0x4000 + 36 + 8 = 0x402c in the
  // file.
  EXPECT_EQ(payload.first_address, FILE_OFFSET);
  // The range starts after the 8-byte header at 36 and ends where the requirements blob begins, so
  // it holds 16 bytes.
  EXPECT_EQ(payload.bytes, std::vector<uint8_t>(signature.bytes().begin() + 44, signature.bytes().begin() + 60));
}

TEST(CodeSignatureLayout, MagicAndSlotNames) {
  struct Case {
    uint32_t value;
    const char* magic_name;
    const char* slot_name;
  };
  // Each value is looked up both as a magic and as a slot type. Values such as 6, 12, 0x1001 and
  // 0x10003 sit right after known slot types, to catch a range that is too wide.
  const Case cases[] = {
      {0, "Unsupported CS magic", "CSSLOT_CODEDIRECTORY"},
      {5, "Unsupported CS magic", "CSSLOT_ENTITLEMENTS"},
      {6, "Unsupported CS magic", "Unsupported CS index type"},
      {11, "Unsupported CS magic", "CSSLOT_LIBRARY_CONSTRAINT"},
      {12, "Unsupported CS magic", "Unsupported CS index type"},
      {0x1000, "Unsupported CS magic", "CSSLOT_ALTERNATE_CODEDIRECTORIES"},
      {0x1001, "Unsupported CS magic", "Unsupported CS index type"},
      {0x10002, "Unsupported CS magic", "CSSLOT_TICKETSLOT"},
      {0x10003, "Unsupported CS magic", "Unsupported CS index type"},
      {0xfade0b02, "CSMAGIC_EMBEDDED_SIGNATURE_OLD", "Unsupported CS index type"},
      {0xfade0c00, "CSMAGIC_REQUIREMENT", "Unsupported CS index type"},
      {0xfade0cc1, "CSMAGIC_DETACHED_SIGNATURE", "Unsupported CS index type"},
      {0xfade7172, "CSMAGIC_EMBEDDED_DER_ENTITLEMENTS", "Unsupported CS index type"},
      {0xfade8181, "CSMAGIC_EMBEDDED_LAUNCH_CONSTRAINT", "Unsupported CS index type"},
      {0xfade0cc2, "Unsupported CS magic", "Unsupported CS index type"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_signature_magic_name(c.value), c.magic_name) << std::hex << c.value;
    EXPECT_EQ(code_signature_slot_name(c.value), c.slot_name) << std::hex << c.value;
  }
}

TEST(CodeSignatureLayout, UnknownSlotTypeAndMagicKeepTheirNumbers) {
  SignatureBytes signature;
  // The single index entry ends at 12 + 8 = 20, where a header-only blob with an unlisted magic
  // follows. An unknown magic is treated as a generic blob, not as an error.
  signature.super_blob(EMBEDDED_SIGNATURE, 28, {{6, 20}}).generic_blob(0x12345678, 0);

  const Node tree = as_dir(code_signature_entries(signature.bytes(), 0, {}));

  // The directory name has room just for the slot's position and the fallback label, so the actual
  // type number has to be looked up in the super blob's text.
  EXPECT_EQ(child_names(tree),
            (std::vector<std::string>{"cs_super_blob.human_readable", "0 Unsupported CS index type"}));
  EXPECT_NE(contents_of(child_at(tree, {"cs_super_blob.human_readable"}))
                .find("       type 0x00000006 // Unsupported CS index type\n"),
            std::string::npos);
  EXPECT_EQ(contents_of(child_at(tree, {"0 Unsupported CS index type", "cs_generic_blob.human_readable"})),
            "CS_GenericBlob\n"
            "    magic 0x12345678 // Unsupported CS magic\n"
            "   length 8\n");
}

TEST(CodeSignatureLayout, ElevenSlotsAreNumberedWithTwoDigits) {
  std::vector<CodeSignatureBlobIndex> slots;
  // The blob starts right after the index, at 12 + 88 = 100, and all eleven slots point to it. The
  // types 0 to 10 equal their positions, so each expected name shows both.
  constexpr uint32_t BLOB_OFFSET = 12 + 11 * 8;
  for (uint32_t type = 0; type < 11; ++type) slots.push_back({type, BLOB_OFFSET});
  SignatureBytes signature;
  signature.super_blob(EMBEDDED_SIGNATURE, BLOB_OFFSET + 8, slots).generic_blob(CODE_DIRECTORY, 0);

  const Node tree = as_dir(code_signature_entries(signature.bytes(), 0, {}));

  // Ten is the last index and needs two digits, so the others are padded with a zero. Without
  // that, sorting by name would put 10 before 2.
  EXPECT_EQ(child_names(tree),
            (std::vector<std::string>{"cs_super_blob.human_readable", "00 CSSLOT_CODEDIRECTORY", "01 CSSLOT_INFOSLOT",
                                      "02 CSSLOT_REQUIREMENTS", "03 CSSLOT_RESOURCEDIR", "04 CSSLOT_APPLICATION",
                                      "05 CSSLOT_ENTITLEMENTS", "06 Unsupported CS index type",
                                      "07 CSSLOT_DER_ENTITLEMENTS", "08 CSSLOT_LAUNCH_CONSTRAINT_SELF",
                                      "09 CSSLOT_LAUNCH_CONSTRAINT_PARENT", "10 CSSLOT_LAUNCH_CONSTRAINT_RESPONSIBLE"}));
  // The text numbers its blocks plainly.
  const std::string text = contents_of(child_at(tree, {"cs_super_blob.human_readable"}));
  // The newlines on both sides pin down the whole line, so a padded 09 in the text would fail
  // here.
  EXPECT_NE(text.find("\n  CS_BlobIndex 9\n"), std::string::npos);
  EXPECT_NE(text.find("\n  CS_BlobIndex 10\n"), std::string::npos);
}

TEST(CodeSignatureLayout, DetachedSignatureIsShownAsOnePayload) {
  // Its payload looks like a one-slot index, but only the two index magics are super blobs.
  SignatureBytes signature;
  // Seven fields of four bytes make the 28 bytes that the length states. Read as an index, this
  // would be one CodeDirectory slot pointing to a wrapper at offset 20.
  signature.u32(DETACHED_SIGNATURE).u32(28).u32(1).u32(SLOT_CODE_DIRECTORY).u32(20).u32(BLOB_WRAPPER).u32(8);

  const Node tree = as_dir(code_signature_entries(signature.bytes(), 0x100, {}));

  // A generic blob at the top has no slot, so its files stand directly in the signature directory
  // without a numbered one around them.
  EXPECT_EQ(child_names(tree), (std::vector<std::string>{"cs_generic_blob.human_readable", "blob.hex"}));
  EXPECT_EQ(contents_of(child_at(tree, {"cs_generic_blob.human_readable"})),
            "CS_GenericBlob\n"
            "    magic 0xfade0cc1 // CSMAGIC_DETACHED_SIGNATURE\n"
            "   length 28\n");
  const DumpedBytes payload = read_hex_dump(contents_of(child_at(tree, {"blob.hex"})));
  EXPECT_EQ(payload.first_address, 0x100u);
  EXPECT_EQ(payload.bytes, std::vector<uint8_t>(signature.bytes().begin() + 8, signature.bytes().end()));
}

TEST(CodeSignatureLayout, RepeatedSlotsGiveTwinDirectories) {
  SignatureBytes signature;
  // Both entries point to the same 32-byte blob at 28. Reusing a blob is allowed on this scale,
  // and the position in front of each label keeps the two directory names apart.
  signature.super_blob(EMBEDDED_SIGNATURE, 60, {{SLOT_SIGNATURE, 28}, {SLOT_SIGNATURE, 28}})
      .generic_blob(BLOB_WRAPPER, 24);

  const Node tree = as_dir(code_signature_entries(signature.bytes(), 0, {}));

  EXPECT_EQ(child_names(tree), (std::vector<std::string>{"cs_super_blob.human_readable", "0 CSSLOT_SIGNATURESLOT",
                                                         "1 CSSLOT_SIGNATURESLOT"}));
  const Node& first = child_at(tree, {"0 CSSLOT_SIGNATURESLOT"});
  const Node& second = child_at(tree, {"1 CSSLOT_SIGNATURESLOT"});
  // Both lists are asserted first because the lines below reach blob.hex by its position, 1.
  ASSERT_EQ(child_names(first), (std::vector<std::string>{"cs_generic_blob.human_readable", "blob.hex"}));
  ASSERT_EQ(child_names(second), child_names(first));
  EXPECT_EQ(contents_of(children_of(second)[1]), contents_of(children_of(first)[1]));
  // Two empty dumps would also compare equal, so this makes sure that there was something to
  // compare.
  EXPECT_FALSE(contents_of(children_of(first)[1]).empty());
}

// ---- Damaged signatures ----

TEST(CodeSignatureDamage, TruncatedFieldsStopTheWholeBlob) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Each input ends just before or within the field named in its message. In the last case the
  // count claims 0xffffffff slots but a single entry follows, so reading succeeds once and stops
  // at the second entry's type.
  const Case cases[] = {
      {"no bytes", {}, MAGIC_ERROR},
      {"shorter than a magic", {0xfa, 0xde, 0x0c}, MAGIC_ERROR},
      {"magic only", SignatureBytes().u32(CODE_DIRECTORY).vector(), "Cannot read length from code signature"},
      {"super blob without count", SignatureBytes().u32(EMBEDDED_SIGNATURE).u32(20).vector(),
       "Cannot read count from code signature"},
      {"index type cut", SignatureBytes().u32(EMBEDDED_SIGNATURE).u32(28).u32(2).u32(0).u32(28).vector(),
       "Cannot read blob index type from code signature"},
      {"index offset cut", SignatureBytes().u32(REQUIREMENTS).u32(20).u32(1).u32(3).vector(),
       "Cannot read blob index offset from code signature"},
      {"count far beyond the data",
       SignatureBytes().u32(EMBEDDED_SIGNATURE).u32(20).u32(0xffffffff).u32(0).u32(20).vector(),
       "Cannot read blob index type from code signature"},
  };
  for (const Case& c : cases) {
    const Node tree = as_dir(code_signature_entries(c.bytes, 0, {}));
    // A failure while reading the header or index leaves just the error file: fields that were
    // already read aren't shown as a partial text.
    ASSERT_EQ(child_names(tree), (std::vector<std::string>{ERROR_FILE})) << c.what;
    EXPECT_EQ(contents_of(children_of(tree)[0]), c.message) << c.what;
  }
}

TEST(CodeSignatureDamage, DamagedSlotsAreConfinedToTheirDirectories) {
  // One expected outcome per index entry: where the slot points, which files its directory holds,
  // and the message if it has an error file.
  struct Slot {
    uint32_t offset;
    std::vector<std::string> entries;
    std::string error;  // contents of the error file, when there is one
  };
  // The blobs follow the 12 + 7 * 8 = 68 bytes of the index.
  const std::vector<Slot> slots = {
      {0, {ERROR_FILE}, OFFSET_ERROR},                                                 // the super blob itself
      // A sound blob, too short for the CodeDirectory its magic names.
      {68, {"cs_generic_blob.human_readable", "blob.hex", ERROR_FILE}, "CodeDirectory header is outside the blob"},
      {84, {"cs_generic_blob.human_readable", ERROR_FILE}, LENGTH_ERROR},              // length 4
      {92, {"cs_generic_blob.human_readable", ERROR_FILE}, LENGTH_ERROR},              // length past the data
      {100, {ERROR_FILE}, "Cannot read count from code signature"},                    // super blob cut short
      {108, {ERROR_FILE}, MAGIC_ERROR},                                                // the end of the data
      {109, {ERROR_FILE}, OFFSET_ERROR},                                               // past the end
  };
  std::vector<CodeSignatureBlobIndex> index;
  // The slots share one type, so their directories differ by position alone, and differences in
  // content come from the blob each offset reaches.
  for (const Slot& slot : slots) index.push_back({SLOT_CODE_DIRECTORY, slot.offset});
  SignatureBytes signature;
  // After the index come a 16-byte blob at 68, bare headers at 84 and 92, and an unfinished super
  // blob at 100. The header at 92 claims 17 bytes, which ends at 109, one beyond the 108 bytes of
  // data.
  signature.super_blob(EMBEDDED_SIGNATURE, 108, index)
      .generic_blob(CODE_DIRECTORY, 8)
      .generic_blob(CODE_DIRECTORY, 4, 0)
      .generic_blob(CODE_DIRECTORY, 17, 0)
      .u32(REQUIREMENTS).u32(12);
  ASSERT_EQ(signature.size(), 108u);

  const Node tree = as_dir(code_signature_entries(signature.bytes(), 0, {}));

  // The extra entry is the super blob's own text, which comes first. Damage inside a slot neither
  // removes its directory nor stops the slots after it.
  ASSERT_EQ(children_of(tree).size(), 1 + slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    const Node& slot = children_of(tree)[1 + i];
    EXPECT_EQ(slot.name, std::to_string(i) + " CSSLOT_CODEDIRECTORY");
    ASSERT_EQ(child_names(slot), slots[i].entries) << "offset " << slots[i].offset;
    if (!slots[i].error.empty()) {
      EXPECT_EQ(contents_of(child_at(slot, {ERROR_FILE})), slots[i].error) << "offset " << slots[i].offset;
    }
  }
}

TEST(CodeSignatureDamage, NestingDeeperThanEightLevelsIsCut) {
  // Ten super blobs, each with one slot pointing at the next, 20 bytes further on.
  SignatureBytes signature;
  // Slot offsets count from the start of the super blob that holds them, so the same value of 20
  // leads from each blob to the next.
  for (int level = 0; level < 10; ++level) signature.super_blob(EMBEDDED_SIGNATURE, 20, {{SLOT_CODE_DIRECTORY, 20}});

  const Node tree = as_dir(code_signature_entries(signature.bytes(), 0, {}));

  std::vector<std::string> path;
  // Depth 1 is the directory for the second super blob, so the eighth directory still shows the
  // ninth blob in full.
  for (int depth = 1; depth <= 8; ++depth) {
    path.push_back("0 CSSLOT_CODEDIRECTORY");
    ASSERT_EQ(child_names(child_at(tree, path)),
              (std::vector<std::string>{"cs_super_blob.human_readable", "0 CSSLOT_CODEDIRECTORY"}))
        << "depth " << depth;
  }
  path.push_back("0 CSSLOT_CODEDIRECTORY");
  // The tenth super blob is present and readable at byte 180, so the error here comes from the
  // depth limit and not from a bad offset.
  const Node& ninth = child_at(tree, path);
  ASSERT_EQ(child_names(ninth), (std::vector<std::string>{ERROR_FILE}));
  EXPECT_EQ(contents_of(children_of(ninth)[0]), OFFSET_ERROR);
}

TEST(CodeSignatureDamage, SharedBlobsCannotMultiplyTheOutput) {
  // Nine levels of super blobs, every slot of a level pointing at the next level, which
  // ends in one payload: read naively, 40^8 directories.
  constexpr uint32_t SLOTS = 40;
  // Each level takes 12 + 320 = 332 bytes, so using that as the slot offset leads to the level
  // right after it.
  constexpr uint32_t LEVEL_SIZE = 12 + 8 * SLOTS;
  SignatureBytes signature;
  for (int level = 0; level < 9; ++level) {
    signature.super_blob(EMBEDDED_SIGNATURE, LEVEL_SIZE, std::vector<CodeSignatureBlobIndex>(SLOTS, {0, LEVEL_SIZE}));
  }
  signature.generic_blob(CODE_DIRECTORY, 256);

  const std::vector<Node> entries = code_signature_entries(signature.bytes(), 0, {});

  // The nine levels and the final 264-byte blob make 3252 bytes, so fewer than 32520 nodes are
  // accepted. The bound is tied to the input size and leaves room for a change in the exact
  // cutoff.
  EXPECT_LT(count_nodes(entries), 10 * size_t{signature.size()});
  const Node tree = as_dir(entries);
  // The first path is shown down to the depth bound, and every slot still has its directory.
  EXPECT_EQ(contents_of(children_of(child_at(tree, std::vector<std::string>(8, "00 CSSLOT_CODEDIRECTORY"))).at(0)),
            contents_of(children_of(tree).at(0)));
  // The levels are byte for byte identical, which is why the text eight levels down could be
  // compared with the top one. Here the top level must still have one directory for each of its 40
  // slots.
  ASSERT_EQ(children_of(tree).size(), 1 + SLOTS);
  const Node& last = children_of(tree).back();
  ASSERT_EQ(child_names(last), (std::vector<std::string>{ERROR_FILE}));
  // By the last slot the allowance is used up, so its directory reports the offset error although
  // its offset equals that of the first slot.
  EXPECT_EQ(contents_of(children_of(last)[0]), OFFSET_ERROR);
}

}  // namespace
}  // namespace tessel
