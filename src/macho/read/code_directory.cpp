#include "macho/read/code_directory.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace tessel {

namespace {

constexpr uint64_t CDHASH_SIZE = 20;

constexpr char HEADER_ERROR[] = "CodeDirectory header is outside the blob";
constexpr char HASH_SIZE_ERROR[] = "CodeDirectory hash size is 0";
constexpr char SLOTS_ERROR[] = "CodeDirectory hash slots are outside the blob";

// The versions that added fields to the header.
constexpr uint32_t SCATTER_VERSION = 0x20100;
constexpr uint32_t TEAM_ID_VERSION = 0x20200;
constexpr uint32_t CODE_LIMIT_64_VERSION = 0x20300;
constexpr uint32_t EXEC_SEGMENT_VERSION = 0x20400;
constexpr uint32_t RUNTIME_VERSION = 0x20500;
constexpr uint32_t LINKAGE_VERSION = 0x20600;

// The size of the fixed header of each version that added fields, with the newest
// version first.
struct VersionHeader {
  uint32_t version;
  uint64_t size;
};
constexpr VersionHeader HEADER_SIZES[] = {
    {LINKAGE_VERSION, 108}, {RUNTIME_VERSION, 96}, {EXEC_SEGMENT_VERSION, 88}, {CODE_LIMIT_64_VERSION, 64},
    {TEAM_ID_VERSION, 52},  {SCATTER_VERSION, 48}, {0, 44},
};

uint64_t header_size(uint32_t version) {
  for (const VersionHeader& header : HEADER_SIZES) {
    if (version >= header.version) return header.size;
  }
  return HEADER_SIZES[std::size(HEADER_SIZES) - 1].size;
}

void read_versioned_fields(const ByteReader& blob, CodeDirectory& cd) {
  if (cd.version >= SCATTER_VERSION) cd.scatter_offset = blob.u32(44);
  if (cd.version >= TEAM_ID_VERSION) cd.team_offset = blob.u32(48);
  if (cd.version >= CODE_LIMIT_64_VERSION) {
    cd.spare3 = blob.u32(52);
    cd.code_limit64 = blob.u64(56);
  }
  if (cd.version >= EXEC_SEGMENT_VERSION) {
    cd.exec_seg_base = blob.u64(64);
    cd.exec_seg_limit = blob.u64(72);
    cd.exec_seg_flags = blob.u64(80);
  }
  if (cd.version >= RUNTIME_VERSION) {
    cd.runtime = blob.u32(88);
    cd.pre_encrypt_offset = blob.u32(92);
  }
  if (cd.version >= LINKAGE_VERSION) {
    Cursor linkage(blob, 96);
    cd.linkage = CodeDirectoryLinkage{linkage.u8(), linkage.u8(), linkage.u16(), linkage.u32(), linkage.u32()};
  }
}

// `count` hashes of `size` bytes from `offset`; nothing when they do not all fit.
std::optional<std::vector<Bytes>> hashes_at(const ByteReader& blob, uint64_t offset, uint64_t count,
                                            uint64_t size) {
  std::vector<Bytes> hashes;
  hashes.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    std::optional<Bytes> hash = blob.bytes(offset + i * size, size);
    if (!hash) return std::nullopt;
    hashes.push_back(*hash);
  }
  return hashes;
}

// Reads the slots; false when they do not fit in the blob. The hash size is not 0, so
// the slot count is bounded by the blob size.
bool read_slots(const ByteReader& blob, CodeDirectory& cd) {
  const uint64_t size = cd.hash_size;
  const uint64_t special_bytes = size * cd.n_special_slots;
  const uint64_t code_bytes = size * cd.n_code_slots;
  if (special_bytes > cd.hash_offset || !blob.contains(cd.hash_offset, code_bytes)) return false;
  // Special slot k lies k hashes before the hash offset; the list holds them from slot 1.
  std::optional<std::vector<Bytes>> before = hashes_at(blob, cd.hash_offset - special_bytes, cd.n_special_slots, size);
  std::optional<std::vector<Bytes>> code = hashes_at(blob, cd.hash_offset, cd.n_code_slots, size);
  if (!before || !code) return false;
  cd.special_hashes.assign(before->rbegin(), before->rend());
  cd.code_hashes = std::move(*code);
  return true;
}

const EVP_MD* digest_of(uint8_t hash_type) {
  switch (hash_type) {
    case HASH_TYPE_SHA1: return EVP_sha1();
    case HASH_TYPE_SHA256:
    case HASH_TYPE_SHA256_TRUNCATED: return EVP_sha256();
    case HASH_TYPE_SHA384: return EVP_sha384();
  }
  return nullptr;
}

// The digest of `bytes` with the hash type's algorithm; nothing for an unknown type.
std::optional<std::vector<uint8_t>> digest_with(uint8_t hash_type, Bytes bytes) {
  const EVP_MD* digest = digest_of(hash_type);
  if (digest == nullptr) return std::nullopt;
  std::array<uint8_t, EVP_MAX_MD_SIZE> hash{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), hash.data(), &size, digest, nullptr) != 1) return std::nullopt;
  return std::vector<uint8_t>(hash.begin(), hash.begin() + size);
}

std::optional<std::vector<uint8_t>> cdhash_of(Bytes blob, uint8_t hash_type) {
  std::optional<std::vector<uint8_t>> hash = digest_with(hash_type, blob);
  if (hash && hash->size() > CDHASH_SIZE) hash->resize(CDHASH_SIZE);
  return hash;
}

// The bytes of page `slot` that the code limit and page size give; nothing when the
// page starts at or past the limit.
std::optional<ByteRange> code_page(const CodeDirectory& cd, uint64_t slot) {
  const uint64_t limit = cd.code_limit64.value_or(0) != 0 ? *cd.code_limit64 : cd.code_limit;
  if (cd.page_size == 0) return slot == 0 ? std::optional<ByteRange>(ByteRange{0, limit}) : std::nullopt;
  // Checked before shifting, so that the page's start cannot wrap.
  if (cd.page_size >= 64 || slot > (limit >> cd.page_size)) return std::nullopt;
  const uint64_t start = slot << cd.page_size;
  if (start >= limit) return std::nullopt;
  const uint64_t page = uint64_t{1} << cd.page_size;
  return ByteRange{start, limit - start < page ? limit : start + page};
}

}  // namespace

PageCheck check_code_page(const CodeDirectory& cd, Bytes file, uint64_t slot) {
  if (digest_of(cd.hash_type) == nullptr) return PageCheck::UnknownHashType;
  std::optional<ByteRange> range = code_page(cd, slot);
  if (!range) return PageCheck::OutsideFile;
  std::optional<Bytes> page = ByteReader(file, false).bytes(range->start, range->size());
  if (!page) return PageCheck::OutsideFile;
  std::optional<std::vector<uint8_t>> hash = digest_with(cd.hash_type, *page);
  const Bytes expected = cd.code_hashes[slot];
  if (!hash || expected.size() > hash->size()) return PageCheck::Differs;
  return std::equal(expected.begin(), expected.end(), hash->begin()) ? PageCheck::Matches : PageCheck::Differs;
}

Result<CodeDirectory> decode_code_directory(Bytes signature_rest) {
  const ByteReader rest(signature_rest, true);
  CodeDirectory cd;
  cd.magic = rest.u32(0).value_or(0);
  std::optional<uint32_t> length = rest.u32(4);
  std::optional<uint32_t> version = rest.u32(8);
  if (!length || !version || *length < header_size(*version)) return format_error(HEADER_ERROR);
  std::optional<ByteReader> blob = rest.sub(0, *length);
  if (!blob) return format_error(HEADER_ERROR);
  cd.length = *length;
  cd.version = *version;
  cd.blob = blob->data();
  Cursor cursor(*blob, 12);
  cd.flags = cursor.u32();
  cd.hash_offset = cursor.u32();
  cd.ident_offset = cursor.u32();
  cd.n_special_slots = cursor.u32();
  cd.n_code_slots = cursor.u32();
  cd.code_limit = cursor.u32();
  cd.hash_size = cursor.u8();
  cd.hash_type = cursor.u8();
  cd.platform = cursor.u8();
  cd.page_size = cursor.u8();
  cd.spare2 = cursor.u32();
  read_versioned_fields(*blob, cd);
  cd.identifier = blob->c_string(cd.ident_offset);
  if (cd.team_offset && *cd.team_offset != 0) cd.team_id = blob->c_string(*cd.team_offset);
  if (cd.hash_size == 0 && (cd.n_special_slots != 0 || cd.n_code_slots != 0)) return format_error(HASH_SIZE_ERROR);
  if (!read_slots(*blob, cd)) return format_error(SLOTS_ERROR);
  cd.cdhash = cdhash_of(cd.blob, cd.hash_type);
  return cd;
}

}  // namespace tessel
