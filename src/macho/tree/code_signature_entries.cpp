#include "macho/tree/code_signature_entries.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "entries/entries.hpp"
#include "macho/text/code_directory_text.hpp"
#include "macho/text/requirement_text.hpp"
#include "macho/text/code_signature_text.hpp"
#include "macho/read/code_directory.hpp"
#include "macho/read/code_signature.hpp"
#include "macho/read/constants.hpp"
#include "macho/read/requirement.hpp"

namespace tessel {

namespace {

// The outer blob is at depth 0, a blob reached through k slots at depth k.
constexpr unsigned MAX_DEPTH = 8;
// A well-formed signature shows each of its bytes once. Slots that share bytes may show
// them again, up to once per nesting level; beyond that a hostile slot table could
// multiply the output far past the size of the signature.
constexpr uint64_t SHOWINGS_PER_BYTE = MAX_DEPTH + 1;

constexpr char BLOB_OFFSET_ERROR[] = "Invalid code signature blob offset";
constexpr char BLOB_LENGTH_ERROR[] = "Invalid code signature blob length";

constexpr char SUPER_BLOB_FILE[] = "cs_super_blob.human_readable";
constexpr char GENERIC_BLOB_FILE[] = "cs_generic_blob.human_readable";
constexpr char PAYLOAD_FILE[] = "blob.hex";

// The file of a decoded structure's text, or the error entry of why it could not be decoded.
template <typename Decoded, typename Text>
Node text_or_error(std::string name, const Result<Decoded>& decoded, Text text) {
  if (!decoded.ok()) return std::move(error_entry(decoded.error().message).front());
  return file_node(std::move(name), text(*decoded));
}

// The entitlements property list, cut to valid UTF-8.
Node entitlements_file(Bytes payload) {
  return lazy_file("entitlements.plist", payload, [payload](Sink& sink) -> Result<> {
    const std::string_view text = as_text(payload);
    sink.out().append(text.substr(0, utf8_valid_length(text)));
    return {};
  });
}

// One line per code slot, each page of `file` hashed as its line is written.
Node code_slots_file(std::shared_ptr<const CodeDirectory> directory, Bytes file) {
  return lazy_file("code_slots", directory->blob, [directory, file](Sink& sink) -> Result<> {
    for (uint64_t slot = 0; slot < directory->code_hashes.size(); ++slot) {
      sink.out().append(code_slot_line(*directory, slot, check_code_page(*directory, file, slot)));
      sink.checkpoint();
    }
    return {};
  });
}

// The fields, slots and CDHash of a CodeDirectory; `file` is what its code slots hash.
std::vector<Node> code_directory_entries(Bytes blob, Bytes file) {
  Result<CodeDirectory> decoded = decode_code_directory(blob);
  if (!decoded.ok()) return error_entry(decoded.error().message);
  auto directory = std::make_shared<const CodeDirectory>(std::move(decoded).value());
  std::vector<Node> files;
  files.push_back(file_node("code_directory.human_readable", code_directory_text(*directory, true)));
  files.push_back(file_node("code_directory.raw", code_directory_text(*directory, false)));
  if (!directory->special_hashes.empty()) files.push_back(file_node("special_slots", special_slots_text(*directory)));
  if (!directory->code_hashes.empty()) files.push_back(code_slots_file(directory, file));
  return files;
}

// The files that say what a blob of a known kind means, beside its header and dump.
std::vector<Node> blob_meaning_entries(const CodeSignatureGenericBlob& generic, Bytes blob, Bytes file) {
  switch (generic.magic) {
    case CSMAGIC_CODEDIRECTORY: return code_directory_entries(blob, file);
    case CSMAGIC_REQUIREMENT:
      return {text_or_error("requirement.txt", decode_requirement(blob), [](const RequirementExpression& expression) {
        return requirement_text(expression) + "\n";
      })};
    case CSMAGIC_EMBEDDED_ENTITLEMENTS:
      if (!generic.payload) return {};
      return {entitlements_file(*generic.payload)};
  }
  return {};
}

// The bytes from `offset` to the end; nothing when the offset is past the end.
std::optional<Bytes> bytes_from(Bytes bytes, uint64_t offset) {
  if (offset > bytes.size()) return std::nullopt;
  return ByteReader(bytes, true).bytes(offset, bytes.size() - offset);
}

// Builds the entries of one signature's blobs, keeping count of the bytes shown so far.
class SignatureEntries {
 public:
  SignatureEntries(Bytes file, uint64_t file_offset, uint64_t signature_size)
      : file_(file), file_offset_(file_offset), allowance_(SHOWINGS_PER_BYTE * signature_size) {}

  // `blob` runs from the blob's start to the end of the signature.
  std::vector<Node> blob_entries(Bytes blob, unsigned depth) {
    DecodedCodeSignatureBlob decoded = decode_code_signature_blob(blob);
    if (!decoded.ok()) return error_entry(decoded.error().message);
    if (auto* super = std::get_if<CodeSignatureSuperBlob>(&*decoded)) {
      if (!take_allowance(blob_header_and_payload_size(*super))) return error_entry(BLOB_OFFSET_ERROR);
      return super_blob_entries(*super, blob, depth);
    }
    const auto& generic = std::get<CodeSignatureGenericBlob>(*decoded);
    if (!take_allowance(blob_header_and_payload_size(generic))) return error_entry(BLOB_OFFSET_ERROR);
    EntryList entries;
    entries.add(generic_blob_entries(generic));
    entries.add(blob_meaning_entries(generic, blob, file_));
    return entries.take();
  }

 private:
  std::vector<Node> super_blob_entries(const CodeSignatureSuperBlob& super, Bytes blob, unsigned depth) {
    std::vector<Node> entries;
    entries.push_back(file_node(SUPER_BLOB_FILE, super_blob_text(super)));
    if (super.magic == CSMAGIC_REQUIREMENTS && !super.index.empty()) {
      // The text reads the set's requirements, which its own slots show again below.
      const bool allowed = take_allowance(std::min<uint64_t>(super.length, blob.size()));
      entries.push_back(allowed ? text_or_error("requirements.txt", decode_requirement_set(blob), requirement_set_text)
                                : std::move(error_entry(BLOB_OFFSET_ERROR).front()));
    }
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

  Bytes file_;
  uint64_t file_offset_;
  uint64_t allowance_;
};

}  // namespace

std::vector<Node> code_signature_entries(Bytes signature, uint64_t file_offset, Bytes file) {
  return SignatureEntries(file, file_offset, signature.size()).blob_entries(signature, 0);
}

}  // namespace tessel
