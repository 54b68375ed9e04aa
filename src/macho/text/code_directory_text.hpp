// The meaning of a code signature's CodeDirectory blob: its fields by version, the
// hashes of its special and code slots, and its CDHash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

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
  std::optional<uint8_t> linkage_hash_type;
  std::optional<uint8_t> linkage_application_type;
  std::optional<uint16_t> linkage_application_subtype;
  std::optional<uint32_t> linkage_offset;
  std::optional<uint32_t> linkage_size;
  std::optional<Bytes> identifier;  // nothing when no NUL ends it inside the blob
  std::optional<Bytes> team_id;     // nothing when absent or unreadable
  Bytes blob;                       // the whole blob: `length` bytes from its magic
  // Special slot k (1-based) is special_hashes[k - 1]; code slot i is code_hashes[i].
  std::vector<Bytes> special_hashes;
  std::vector<Bytes> code_hashes;
};

// Decodes the CodeDirectory at the start of `blob`, which runs to the end of the
// signature; an error when its header, length or slots do not fit.
Result<CodeDirectory> decode_code_directory(Bytes blob);

// The fields, one per line; names of flags, hash type and page size when `symbolic`.
std::string code_directory_text(const CodeDirectory& directory, bool symbolic);
// One line per special slot, from the highest number down, with its name.
std::string special_slots_text(const CodeDirectory& directory);
// One line per code slot: its number, the file offset of its page and its hash.
std::string code_slots_text(const CodeDirectory& directory);
// The hash of the whole blob with the directory's hash type, cut to 20 bytes, in hex;
// nothing for an unknown hash type.
std::optional<std::string> cdhash_text(const CodeDirectory& directory);

}  // namespace tessel
