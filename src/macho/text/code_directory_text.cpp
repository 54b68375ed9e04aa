#include "macho/text/code_directory_text.hpp"

#include <openssl/evp.h>

#include <array>
#include <string_view>

#include "base/named_values.hpp"
#include "base/text.hpp"

namespace tessel {

namespace {

constexpr uint64_t CDHASH_SIZE = 20;

constexpr char HEADER_ERROR[] = "CodeDirectory header is outside the blob";
constexpr char HASH_SIZE_ERROR[] = "CodeDirectory hash size is 0";
constexpr char SLOTS_ERROR[] = "CodeDirectory hash slots are outside the blob";

// The size of the fixed header of each version that added fields, with the smallest
// version first.
struct VersionHeader {
  uint32_t version;
  uint64_t size;
};
constexpr VersionHeader HEADER_SIZES[] = {
    {0x20600, 108}, {0x20500, 96}, {0x20400, 88}, {0x20300, 64}, {0x20200, 52}, {0x20100, 48}, {0, 44},
};

constexpr NamedValue FLAG_NAMES[] = {
    {0x1, "CS_VALID"},
    {0x2, "CS_ADHOC"},
    {0x4, "CS_GET_TASK_ALLOW"},
    {0x8, "CS_INSTALLER"},
    {0x10, "CS_FORCED_LV"},
    {0x20, "CS_INVALID_ALLOWED"},
    {0x100, "CS_HARD"},
    {0x200, "CS_KILL"},
    {0x400, "CS_CHECK_EXPIRATION"},
    {0x800, "CS_RESTRICT"},
    {0x1000, "CS_ENFORCEMENT"},
    {0x2000, "CS_REQUIRE_LV"},
    {0x4000, "CS_ENTITLEMENTS_VALIDATED"},
    {0x8000, "CS_NVRAM_UNRESTRICTED"},
    {0x10000, "CS_RUNTIME"},
    {0x20000, "CS_LINKER_SIGNED"},
};

constexpr NamedValue EXEC_SEG_FLAG_NAMES[] = {
    {0x1, "CS_EXECSEG_MAIN_BINARY"},     {0x10, "CS_EXECSEG_ALLOW_UNSIGNED"},
    {0x20, "CS_EXECSEG_DEBUGGER"},       {0x40, "CS_EXECSEG_JIT"},
    {0x80, "CS_EXECSEG_SKIP_LV"},        {0x100, "CS_EXECSEG_CAN_LOAD_CDHASH"},
    {0x200, "CS_EXECSEG_CAN_EXEC_CDHASH"},
};

constexpr NamedValue HASH_TYPE_NAMES[] = {
    {1, "SHA1"}, {2, "SHA256"}, {3, "SHA256_TRUNCATED"}, {4, "SHA384"},
};

constexpr NamedValue SPECIAL_SLOT_NAMES[] = {
    {1, "Info.plist"},
    {2, "requirements"},
    {3, "resource directory"},
    {4, "application"},
    {5, "entitlements"},
    {6, "rep-specific"},
    {7, "DER entitlements"},
    {8, "launch constraint (self)"},
    {9, "launch constraint (parent)"},
    {10, "launch constraint (responsible)"},
    {11, "library constraint"},
};

uint64_t header_size(uint32_t version) {
  for (const VersionHeader& header : HEADER_SIZES) {
    if (version >= header.version) return header.size;
  }
  return HEADER_SIZES[std::size(HEADER_SIZES) - 1].size;
}

void read_versioned_fields(const ByteReader& blob, CodeDirectory& cd) {
  if (cd.version >= 0x20100) cd.scatter_offset = blob.u32(44);
  if (cd.version >= 0x20200) cd.team_offset = blob.u32(48);
  if (cd.version >= 0x20300) {
    cd.spare3 = blob.u32(52);
    cd.code_limit64 = blob.u64(56);
  }
  if (cd.version >= 0x20400) {
    cd.exec_seg_base = blob.u64(64);
    cd.exec_seg_limit = blob.u64(72);
    cd.exec_seg_flags = blob.u64(80);
  }
  if (cd.version >= 0x20500) {
    cd.runtime = blob.u32(88);
    cd.pre_encrypt_offset = blob.u32(92);
  }
  if (cd.version >= 0x20600) {
    cd.linkage_hash_type = blob.u8(96);
    cd.linkage_application_type = blob.u8(97);
    cd.linkage_application_subtype = blob.u16(98);
    cd.linkage_offset = blob.u32(100);
    cd.linkage_size = blob.u32(104);
  }
}

// `count` hashes of `size` bytes from `offset`, which the caller has checked.
std::vector<Bytes> hashes_at(const ByteReader& blob, uint64_t offset, uint64_t count, uint64_t size) {
  std::vector<Bytes> hashes;
  hashes.reserve(count);
  for (uint64_t i = 0; i < count; ++i) hashes.push_back(*blob.bytes(offset + i * size, size));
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
  std::vector<Bytes> before = hashes_at(blob, cd.hash_offset - special_bytes, cd.n_special_slots, size);
  cd.special_hashes.assign(before.rbegin(), before.rend());
  cd.code_hashes = hashes_at(blob, cd.hash_offset, cd.n_code_slots, size);
  return true;
}

std::string hex_bytes(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) append_hex_byte(out, byte);
  return out;
}

std::string flags_comment(NameTable names, uint64_t flags) {
  std::vector<std::string> words;
  const uint64_t unnamed = collect_flag_names(names, flags, words);
  if (unnamed != 0) words.push_back(hex(unnamed));
  return words.empty() ? "none" : join(words, " | ");
}

// "label value", with " // comment" in symbolic mode when there is one.
void append_field(std::string& out, std::string_view label, const std::string& value, bool symbolic,
                  const std::string& comment = {}) {
  out.append(pad_left(label, 18)).append(" ").append(value);
  if (symbolic && !comment.empty()) out.append(" // ").append(comment);
  out.push_back('\n');
}

std::string string_field_text(const std::optional<Bytes>& text, std::optional<uint32_t> offset) {
  if (!offset || *offset == 0) return "(none)";
  if (!text) return "(unreadable, offset " + dec(*offset) + ")";
  return utf8_prefix(*text) + " (offset " + dec(*offset) + ")";
}

std::string hash_type_name(uint8_t hash_type) {
  return std::string(find_name(HASH_TYPE_NAMES, hash_type).value_or("unknown hash type"));
}

const EVP_MD* digest_of(uint8_t hash_type) {
  switch (hash_type) {
    case 1: return EVP_sha1();
    case 2:
    case 3: return EVP_sha256();
    case 4: return EVP_sha384();
  }
  return nullptr;
}

}  // namespace

Result<CodeDirectory> decode_code_directory(Bytes signature_rest) {
  const ByteReader rest(signature_rest, true);
  CodeDirectory cd;
  cd.magic = rest.u32(0).value_or(0);
  std::optional<uint32_t> length = rest.u32(4);
  std::optional<uint32_t> version = rest.u32(8);
  if (!length || !version || !rest.contains(0, *length) || *length < header_size(*version)) {
    return format_error(HEADER_ERROR);
  }
  cd.length = *length;
  cd.version = *version;
  const ByteReader blob(*rest.bytes(0, cd.length), true);
  cd.blob = blob.data();
  Cursor cursor(blob, 12);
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
  read_versioned_fields(blob, cd);
  cd.identifier = blob.c_string(cd.ident_offset);
  if (cd.team_offset && *cd.team_offset != 0) cd.team_id = blob.c_string(*cd.team_offset);
  if (cd.hash_size == 0 && (cd.n_special_slots != 0 || cd.n_code_slots != 0)) return format_error(HASH_SIZE_ERROR);
  if (!read_slots(blob, cd)) return format_error(SLOTS_ERROR);
  return cd;
}

std::string code_directory_text(const CodeDirectory& cd, bool symbolic) {
  std::string out = "CS_CodeDirectory\n";
  append_field(out, "magic", hex_padded(cd.magic, 10), symbolic, "CSMAGIC_CODEDIRECTORY");
  append_field(out, "length", dec(cd.length), symbolic);
  append_field(out, "version", hex_padded(cd.version, 10), symbolic);
  append_field(out, "flags", hex_padded(cd.flags, 10), symbolic, flags_comment(FLAG_NAMES, cd.flags));
  append_field(out, "hashOffset", dec(cd.hash_offset), symbolic);
  append_field(out, "identOffset", dec(cd.ident_offset), symbolic);
  append_field(out, "nSpecialSlots", dec(cd.n_special_slots), symbolic);
  append_field(out, "nCodeSlots", dec(cd.n_code_slots), symbolic);
  append_field(out, "codeLimit", dec(cd.code_limit), symbolic);
  append_field(out, "hashSize", dec(cd.hash_size), symbolic);
  append_field(out, "hashType", dec(cd.hash_type), symbolic, hash_type_name(cd.hash_type));
  append_field(out, "platform", dec(cd.platform), symbolic);
  append_field(out, "pageSize", dec(cd.page_size), symbolic,
               cd.page_size == 0 ? "one page" : cd.page_size < 64 ? dec(uint64_t{1} << cd.page_size) + " bytes" : "");
  append_field(out, "spare2", dec(cd.spare2), symbolic);
  if (cd.scatter_offset) append_field(out, "scatterOffset", dec(*cd.scatter_offset), symbolic);
  if (cd.team_offset) append_field(out, "teamOffset", dec(*cd.team_offset), symbolic);
  if (cd.spare3) append_field(out, "spare3", dec(*cd.spare3), symbolic);
  if (cd.code_limit64) append_field(out, "codeLimit64", dec(*cd.code_limit64), symbolic);
  if (cd.exec_seg_base) append_field(out, "execSegBase", dec(*cd.exec_seg_base), symbolic);
  if (cd.exec_seg_limit) append_field(out, "execSegLimit", dec(*cd.exec_seg_limit), symbolic);
  if (cd.exec_seg_flags) {
    append_field(out, "execSegFlags", hex(*cd.exec_seg_flags), symbolic,
                 flags_comment(EXEC_SEG_FLAG_NAMES, *cd.exec_seg_flags));
  }
  if (cd.runtime) append_field(out, "runtime", hex_padded(*cd.runtime, 10), symbolic);
  if (cd.pre_encrypt_offset) append_field(out, "preEncryptOffset", dec(*cd.pre_encrypt_offset), symbolic);
  if (cd.linkage_hash_type) {
    append_field(out, "linkageHashType", dec(*cd.linkage_hash_type), symbolic, hash_type_name(*cd.linkage_hash_type));
    append_field(out, "linkageAppType", dec(*cd.linkage_application_type), symbolic);
    append_field(out, "linkageAppSubType", dec(*cd.linkage_application_subtype), symbolic);
    append_field(out, "linkageOffset", dec(*cd.linkage_offset), symbolic);
    append_field(out, "linkageSize", dec(*cd.linkage_size), symbolic);
  }
  append_field(out, "identifier", string_field_text(cd.identifier, cd.ident_offset), symbolic);
  if (cd.team_offset) append_field(out, "teamID", string_field_text(cd.team_id, cd.team_offset), symbolic);
  if (std::optional<std::string> cdhash = cdhash_text(cd)) append_field(out, "CDHash", *cdhash, symbolic);
  return out;
}

std::string special_slots_text(const CodeDirectory& cd) {
  std::string out;
  for (uint64_t k = cd.special_hashes.size(); k > 0; --k) {
    const std::string_view name = find_name(SPECIAL_SLOT_NAMES, k).value_or("unknown special slot");
    out.append(pad_left("-" + dec(k), 4)).append(" ").append(pad_right(name, 31)).append(" ");
    out.append(hex_bytes(cd.special_hashes[k - 1])).push_back('\n');
  }
  return out;
}

std::string code_slots_text(const CodeDirectory& cd) {
  std::string out;
  const unsigned shift = cd.page_size < 64 ? cd.page_size : 63;
  for (uint64_t i = 0; i < cd.code_hashes.size(); ++i) {
    const uint64_t page_offset = cd.page_size == 0 ? 0 : i << shift;
    out.append(pad_left(dec(i), 6)).append(" 0x");
    append_hex_digits(out, page_offset, 8);
    out.append(" ").append(hex_bytes(cd.code_hashes[i])).push_back('\n');
  }
  return out;
}

std::optional<std::string> cdhash_text(const CodeDirectory& cd) {
  const EVP_MD* digest = digest_of(cd.hash_type);
  if (digest == nullptr) return std::nullopt;
  std::array<uint8_t, EVP_MAX_MD_SIZE> hash{};
  unsigned int size = 0;
  if (EVP_Digest(cd.blob.data(), cd.blob.size(), hash.data(), &size, digest, nullptr) != 1) return std::nullopt;
  return hex_bytes(Bytes(hash.data(), std::min<uint64_t>(size, CDHASH_SIZE)));
}

}  // namespace tessel
