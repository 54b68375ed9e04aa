// A code signature's CodeDirectory blob: its fields by version, the hashes of its
// special and code slots, and its CDHash.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

// The hash types of <Security/CSCommon.h>.
inline constexpr uint8_t HASH_TYPE_SHA1 = 1;
inline constexpr uint8_t HASH_TYPE_SHA256 = 2;
inline constexpr uint8_t HASH_TYPE_SHA256_TRUNCATED = 3;
inline constexpr uint8_t HASH_TYPE_SHA384 = 4;

// The fields that version 0x20600 added, together.
struct CodeDirectoryLinkage {
  uint8_t hash_type = 0;
  uint8_t application_type = 0;
  uint16_t application_subtype = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// The fields of a CodeDirectory; those that came with a later version are present when
// the blob's version has them.
struct CodeDirectory {
  uint32_t magic = 0;
  uint32_t length = 0;
  uint32_t version = 0;
  uint32_t flags = 0;
  uint32_t hash_offset = 0;
  uint32_t ident_offset = 0;
  uint32_t n_special_slots = 0;
  uint32_t n_code_slots = 0;
  uint32_t code_limit = 0;
  uint8_t hash_size = 0;
  uint8_t hash_type = 0;
  uint8_t platform = 0;
  uint8_t page_size = 0;  // log2 of the page size; 0 for one page covering everything
  uint32_t spare2 = 0;
  std::optional<uint32_t> scatter_offset;
  std::optional<uint32_t> team_offset;
  std::optional<uint32_t> spare3;
  std::optional<uint64_t> code_limit64;
  std::optional<uint64_t> exec_seg_base;
  std::optional<uint64_t> exec_seg_limit;
  std::optional<uint64_t> exec_seg_flags;
  std::optional<uint32_t> runtime;
  std::optional<uint32_t> pre_encrypt_offset;
  std::optional<CodeDirectoryLinkage> linkage;
  std::optional<Bytes> identifier;  // nothing when no NUL ends it inside the blob
  std::optional<Bytes> team_id;     // nothing when absent or unreadable
  Bytes blob;                       // the whole blob: `length` bytes from its magic
  // Special slot k (1-based) is special_hashes[k - 1]; code slot i is code_hashes[i].
  std::vector<Bytes> special_hashes;
  std::vector<Bytes> code_hashes;
  // The hash of the whole blob with the directory's hash type, cut to 20 bytes;
  // nothing for an unknown hash type.
  std::optional<std::vector<uint8_t>> cdhash;
};

// Whether a code slot's hash is that of its page of the file as it is now.
enum class PageCheck {
  Matches,
  Differs,
  OutsideFile,      // the page does not lie inside the file (or past the code limit)
  UnknownHashType,  // a hash type this reader cannot compute
};

// Hashes page `slot` of `file` (the Mach-O file the signature belongs to) with the
// directory's hash type and compares it with the slot's hash, which may be shorter
// than the digest (SHA256_TRUNCATED). Pages are `1 << pageSize` bytes from offset 0;
// the last ends at the code limit (codeLimit64 when set), and a page size of 0 makes
// one page of it all. `slot` is below the number of code hashes.
PageCheck check_code_page(const CodeDirectory& directory, Bytes file, uint64_t slot);

// Decodes the CodeDirectory at the start of `blob`, which runs to the end of the
// signature; an error when its header, length or slots do not fit.
Result<CodeDirectory> decode_code_directory(Bytes blob);

}  // namespace tessel
