#include "macho/text/code_signature_text.hpp"

#include <utility>

#include "base/named_values.hpp"
#include "base/text.hpp"
#include "macho/read/constants.hpp"

namespace tessel {

namespace {

constexpr NamedValue SLOT_NAMES[] = {
    {0, "CSSLOT_CODEDIRECTORY"},
    {1, "CSSLOT_INFOSLOT"},
    {2, "CSSLOT_REQUIREMENTS"},
    {3, "CSSLOT_RESOURCEDIR"},
    {4, "CSSLOT_APPLICATION"},
    {5, "CSSLOT_ENTITLEMENTS"},
    {7, "CSSLOT_DER_ENTITLEMENTS"},
    {8, "CSSLOT_LAUNCH_CONSTRAINT_SELF"},
    {9, "CSSLOT_LAUNCH_CONSTRAINT_PARENT"},
    {10, "CSSLOT_LAUNCH_CONSTRAINT_RESPONSIBLE"},
    {11, "CSSLOT_LIBRARY_CONSTRAINT"},
    {0x1000, "CSSLOT_ALTERNATE_CODEDIRECTORIES"},
    {0x10000, "CSSLOT_SIGNATURESLOT"},
    {0x10001, "CSSLOT_IDENTIFICATIONSLOT"},
    {0x10002, "CSSLOT_TICKETSLOT"},
};

constexpr std::string_view UNSUPPORTED_MAGIC = "Unsupported CS magic";
constexpr std::string_view UNSUPPORTED_SLOT = "Unsupported CS index type";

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

// "0x" and exactly eight digits.
std::string hex32(uint32_t value) { return hex_padded(value, 10); }

std::string magic_line(uint32_t magic) {
  return "    magic " + hex32(magic) + " // " + std::string(code_signature_magic_name(magic)) + "\n";
}

std::string index_block(uint64_t position, const CodeSignatureBlobIndex& entry) {
  return "  CS_BlobIndex " + dec(position) + "\n" +
         "       type " + hex32(entry.type) + " // " + std::string(code_signature_slot_name(entry.type)) + "\n" +
         "     offset " + dec(entry.offset) + "\n";
}

std::optional<Bytes> payload_of(const ByteReader& blob, uint32_t length) {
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

std::string_view code_signature_magic_name(uint32_t magic) {
  return find_name(CODE_SIGNATURE_MAGIC_NAMES, magic).value_or(UNSUPPORTED_MAGIC);
}

std::string_view code_signature_slot_name(uint32_t type) {
  return find_name(SLOT_NAMES, type).value_or(UNSUPPORTED_SLOT);
}

std::string super_blob_text(const CodeSignatureSuperBlob& blob) {
  std::string text = "CS_SuperBlob\n" + magic_line(blob.magic) +
                     "   length " + dec(blob.length) + "\n" +
                     "    count " + dec(blob.index.size()) + "\n";
  if (blob.index.empty()) return text;
  std::vector<std::string> blocks;
  blocks.reserve(blob.index.size());
  for (uint64_t i = 0; i < blob.index.size(); ++i) blocks.push_back(index_block(i, blob.index[i]));
  return text + "\n" + join(blocks, "\n");
}

uint64_t blob_header_and_payload_size(const CodeSignatureSuperBlob& blob) {
  return SUPER_HEADER_SIZE + INDEX_ENTRY_SIZE * blob.index.size();
}

uint64_t blob_header_and_payload_size(const CodeSignatureGenericBlob& blob) {
  return GENERIC_HEADER_SIZE + (blob.payload ? blob.payload->size() : 0);
}

std::string generic_blob_text(const CodeSignatureGenericBlob& blob) {
  return "CS_GenericBlob\n" + magic_line(blob.magic) + "   length " + dec(blob.length) + "\n";
}

}  // namespace tessel
