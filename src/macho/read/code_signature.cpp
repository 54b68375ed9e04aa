/*
 * Decodes one code signature blob at a time. decode_code_signature_blob reads the magic and
 * length, then either hands a super blob to decode_super_blob for its index or takes a generic
 * blob's payload. Slots are not followed: a caller walks the tree by decoding again at an index
 * entry's offset.
 */
#include "macho/read/code_signature.hpp"

#include "macho/read/constants.hpp"

namespace tessel {

namespace {

constexpr uint64_t GENERIC_HEADER_SIZE = 8;
constexpr uint64_t SUPER_HEADER_SIZE = 12;
constexpr uint64_t INDEX_ENTRY_SIZE = 8;

constexpr char MAGIC_ERROR[] = "Cannot read magic from code signature";
constexpr char LENGTH_READ_ERROR[] = "Cannot read length from code signature";
constexpr char COUNT_ERROR[] = "Cannot read count from code signature";
constexpr char INDEX_TYPE_ERROR[] = "Cannot read blob index type from code signature";
constexpr char INDEX_OFFSET_ERROR[] = "Cannot read blob index offset from code signature";

bool is_super_blob(uint32_t magic) {
  return magic == CSMAGIC_EMBEDDED_SIGNATURE || magic == CSMAGIC_REQUIREMENTS;
}

std::optional<Bytes> payload_of(const ByteReader& blob, uint32_t length) {
  // Tested before the subtraction, which is unsigned: a length of 4 would otherwise ask for 2^64 -
  // 4 bytes.
  if (length < GENERIC_HEADER_SIZE) return std::nullopt;
  return blob.bytes(GENERIC_HEADER_SIZE, length - GENERIC_HEADER_SIZE);
}

DecodedCodeSignatureBlob decode_super_blob(const ByteReader& blob, uint32_t magic, uint32_t length) {
  std::optional<uint32_t> count = blob.u32(8);
  if (!count) return format_error(COUNT_ERROR);
  CodeSignatureSuperBlob super{magic, length, {}};
  // Reading stops at the first entry past the end, so a huge count costs no more
  // than the bytes that are there.
  for (uint64_t i = 0; i < *count; ++i) {
    // The 64-bit `i` keeps the product from wrapping for any 32-bit count. Entry 2 starts at 12 +
    // 8 * 2 = 28.
    const uint64_t at = SUPER_HEADER_SIZE + INDEX_ENTRY_SIZE * i;
    std::optional<uint32_t> type = blob.u32(at);
    if (!type) return format_error(INDEX_TYPE_ERROR);
    std::optional<uint32_t> offset = blob.u32(at + 4);
    if (!offset) return format_error(INDEX_OFFSET_ERROR);
    super.index.push_back({*type, *offset});
  }
  return super;
}

}  // namespace

DecodedCodeSignatureBlob decode_code_signature_blob(Bytes blob) {
  const ByteReader reader(blob, true);
  std::optional<uint32_t> magic = reader.u32(0);
  if (!magic) return format_error(MAGIC_ERROR);
  std::optional<uint32_t> length = reader.u32(4);
  if (!length) return format_error(LENGTH_READ_ERROR);
  if (is_super_blob(*magic)) return decode_super_blob(reader, *magic, *length);
  return CodeSignatureGenericBlob{*magic, *length, payload_of(reader, *length)};
}

uint64_t blob_header_and_payload_size(const CodeSignatureSuperBlob& blob) {
  // Counts the entries decoded, so two of them give 12 + 16 = 28 bytes.
  return SUPER_HEADER_SIZE + INDEX_ENTRY_SIZE * blob.index.size();
}

uint64_t blob_header_and_payload_size(const CodeSignatureGenericBlob& blob) {
  // An unreadable payload counts as empty, leaving the 8 header bytes whatever `length` claims.
  return GENERIC_HEADER_SIZE + (blob.payload ? blob.payload->size() : 0);
}

}  // namespace tessel
