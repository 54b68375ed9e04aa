#include "macho_render/macho_code_signature.hpp"

#include <utility>

#include "hexdump/hex_dump.hpp"
#include "named_values.hpp"
#include "text.hpp"

namespace tessel {

namespace {

constexpr uint32_t CSMAGIC_REQUIREMENTS = 0xfade0c01;
constexpr uint32_t CSMAGIC_EMBEDDED_SIGNATURE = 0xfade0cc0;

constexpr NamedValue MAGIC_NAMES[] = {
    {0xfade0b01, "CSMAGIC_BLOBWRAPPER"},
    {0xfade0b02, "CSMAGIC_EMBEDDED_SIGNATURE_OLD"},
    {0xfade0c00, "CSMAGIC_REQUIREMENT"},
    {CSMAGIC_REQUIREMENTS, "CSMAGIC_REQUIREMENTS"},
    {0xfade0c02, "CSMAGIC_CODEDIRECTORY"},
    {CSMAGIC_EMBEDDED_SIGNATURE, "CSMAGIC_EMBEDDED_SIGNATURE"},
    {0xfade0cc1, "CSMAGIC_DETACHED_SIGNATURE"},
    {0xfade7171, "CSMAGIC_EMBEDDED_ENTITLEMENTS"},
    {0xfade7172, "CSMAGIC_EMBEDDED_DER_ENTITLEMENTS"},
    {0xfade8181, "CSMAGIC_EMBEDDED_LAUNCH_CONSTRAINT"},
};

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
// The outer blob is at depth 0, a blob reached through k slots at depth k.
constexpr unsigned MAX_DEPTH = 8;
// A well-formed signature shows each of its bytes once. Slots that share bytes may show
// them again, up to once per nesting level; beyond that a hostile slot table could
// multiply the output far past the size of the signature.
constexpr uint64_t SHOWINGS_PER_BYTE = MAX_DEPTH + 1;

constexpr char MAGIC_ERROR[] = "Cannot read magic from code signature";
constexpr char LENGTH_READ_ERROR[] = "Cannot read length from code signature";
constexpr char COUNT_ERROR[] = "Cannot read count from code signature";
constexpr char INDEX_TYPE_ERROR[] = "Cannot read blob index type from code signature";
constexpr char INDEX_OFFSET_ERROR[] = "Cannot read blob index offset from code signature";
constexpr char BLOB_OFFSET_ERROR[] = "Invalid code signature blob offset";
constexpr char BLOB_LENGTH_ERROR[] = "Invalid code signature blob length";

constexpr char SUPER_BLOB_FILE[] = "cs_super_blob.human_readable";
constexpr char GENERIC_BLOB_FILE[] = "cs_generic_blob.human_readable";
constexpr char PAYLOAD_FILE[] = "blob.hex";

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
  if (!count) return COUNT_ERROR;
  CodeSignatureSuperBlob super{magic, length, {}};
  // Reading stops at the first entry past the end, so a huge count costs no more
  // than the bytes that are there.
  for (uint64_t i = 0; i < *count; ++i) {
    const uint64_t at = SUPER_HEADER_SIZE + INDEX_ENTRY_SIZE * i;
    std::optional<uint32_t> type = blob.u32(at);
    if (!type) return INDEX_TYPE_ERROR;
    std::optional<uint32_t> offset = blob.u32(at + 4);
    if (!offset) return INDEX_OFFSET_ERROR;
    super.index.push_back({*type, *offset});
  }
  return super;
}

// The bytes from `offset` to the end; nothing when the offset is past the end.
std::optional<Bytes> bytes_from(Bytes bytes, uint64_t offset) {
  if (offset > bytes.size()) return std::nullopt;
  return ByteReader(bytes, true).bytes(offset, bytes.size() - offset);
}

uint64_t shown_bytes(const CodeSignatureSuperBlob& blob) {
  return SUPER_HEADER_SIZE + INDEX_ENTRY_SIZE * blob.index.size();
}

uint64_t shown_bytes(const CodeSignatureGenericBlob& blob) {
  return GENERIC_HEADER_SIZE + (blob.payload ? blob.payload->size() : 0);
}

// Builds the entries of one signature's blobs, keeping count of the bytes shown so far.
class SignatureEntries {
 public:
  SignatureEntries(uint64_t file_offset, uint64_t signature_size)
      : file_offset_(file_offset), allowance_(SHOWINGS_PER_BYTE * signature_size) {}

  // `blob` runs from the blob's start to the end of the signature.
  std::vector<Node> blob_entries(Bytes blob, unsigned depth) {
    DecodedCodeSignatureBlob decoded = decode_code_signature_blob(blob);
    if (auto* failure = std::get_if<std::string>(&decoded)) return error_entry(std::move(*failure));
    if (auto* super = std::get_if<CodeSignatureSuperBlob>(&decoded)) {
      if (!take_allowance(shown_bytes(*super))) return error_entry(BLOB_OFFSET_ERROR);
      return super_blob_entries(*super, blob, depth);
    }
    const auto& generic = std::get<CodeSignatureGenericBlob>(decoded);
    if (!take_allowance(shown_bytes(generic))) return error_entry(BLOB_OFFSET_ERROR);
    return generic_blob_entries(generic);
  }

 private:
  std::vector<Node> super_blob_entries(const CodeSignatureSuperBlob& super, Bytes blob, unsigned depth) {
    std::vector<Node> entries;
    entries.push_back(file_node(SUPER_BLOB_FILE, super_blob_text(super)));
    const uint64_t count = super.index.size();
    for (uint64_t i = 0; i < count; ++i) {
      const CodeSignatureBlobIndex& slot = super.index[i];
      std::string name = entry_index(i, count) + " " + std::string(code_signature_slot_name(slot.type));
      entries.push_back(dir_node(std::move(name), slot_entries(slot, blob, depth + 1)));
    }
    return entries;
  }

  std::vector<Node> generic_blob_entries(const CodeSignatureGenericBlob& generic) const {
    std::vector<Node> entries;
    entries.push_back(file_node(GENERIC_BLOB_FILE, generic_blob_text(generic)));
    if (generic.payload) {
      entries.push_back(hex_dump_file(PAYLOAD_FILE, *generic.payload, file_offset_));
    } else {
      entries.push_back(std::move(error_entry(BLOB_LENGTH_ERROR).front()));
    }
    return entries;
  }

  // `blob_depth` is the depth of the blob the slot leads to. Offset 0 would re-enter the
  // super blob itself; every other offset leads further into the data.
  std::vector<Node> slot_entries(const CodeSignatureBlobIndex& slot, Bytes super_blob, unsigned blob_depth) {
    if (slot.offset == 0 || blob_depth > MAX_DEPTH || allowance_ == 0) return error_entry(BLOB_OFFSET_ERROR);
    std::optional<Bytes> blob = bytes_from(super_blob, slot.offset);
    if (!blob) return error_entry(BLOB_OFFSET_ERROR);
    return blob_entries(*blob, blob_depth);
  }

  // Once a blob does not fit, nothing more is decoded, so slots left over cost nothing.
  bool take_allowance(uint64_t shown) {
    if (shown > allowance_) {
      allowance_ = 0;
      return false;
    }
    allowance_ -= shown;
    return true;
  }

  uint64_t file_offset_;
  uint64_t allowance_;
};

}  // namespace

DecodedCodeSignatureBlob decode_code_signature_blob(Bytes blob) {
  const ByteReader reader(blob, true);
  std::optional<uint32_t> magic = reader.u32(0);
  if (!magic) return MAGIC_ERROR;
  std::optional<uint32_t> length = reader.u32(4);
  if (!length) return LENGTH_READ_ERROR;
  if (is_super_blob(*magic)) return decode_super_blob(reader, *magic, *length);
  return CodeSignatureGenericBlob{*magic, *length, payload_of(reader, *length)};
}

std::string_view code_signature_magic_name(uint32_t magic) {
  return find_name(MAGIC_NAMES, magic).value_or(UNSUPPORTED_MAGIC);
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

std::string generic_blob_text(const CodeSignatureGenericBlob& blob) {
  return "CS_GenericBlob\n" + magic_line(blob.magic) + "   length " + dec(blob.length) + "\n";
}

std::vector<Node> code_signature_entries(Bytes signature, uint64_t file_offset) {
  return SignatureEntries(file_offset, signature.size()).blob_entries(signature, 0);
}

}  // namespace tessel
