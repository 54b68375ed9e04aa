// The code signature that LC_CODE_SIGNATURE points at: a tree of big-endian blobs
// in which super blobs index typed slots and every other blob is magic, length and
// payload.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

struct CodeSignatureBlobIndex {
  uint32_t type = 0;
  uint32_t offset = 0;  // from the start of the super blob that holds the index
};

struct CodeSignatureSuperBlob {
  uint32_t magic = 0;
  uint32_t length = 0;
  std::vector<CodeSignatureBlobIndex> index;  // as many entries as the count field says
};

struct CodeSignatureGenericBlob {
  uint32_t magic = 0;
  uint32_t length = 0;
  // The bytes after the 8-byte header up to `length`; nothing when the length is
  // below 8 or runs past the available bytes.
  std::optional<Bytes> payload;
};

// A blob's header, or the error of the first field that cannot be read.
using DecodedCodeSignatureBlob = Result<std::variant<CodeSignatureSuperBlob, CodeSignatureGenericBlob>>;

// Decodes the blob at the start of `blob`, which runs to the end of the signature data.
DecodedCodeSignatureBlob decode_code_signature_blob(Bytes blob);

// The bytes a blob's text and dump show: its header (with the index of a super blob)
// and its payload.
uint64_t blob_header_and_payload_size(const CodeSignatureSuperBlob& blob);
uint64_t blob_header_and_payload_size(const CodeSignatureGenericBlob& blob);

}  // namespace tessel
