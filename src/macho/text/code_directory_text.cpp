/*
 * Renders a decoded CodeDirectory as aligned plain text: a field listing, a special slot listing
 * and single code slot lines. The functions only format what the decoder left in the struct; the
 * result of the page check is passed in, not computed here. In the field listing, optional fields
 * appear only when they hold a value, and the symbolic switch adds trailing comments without
 * changing the values. Both slot listings print hashes through the same hex helper as the CDHash.
 */
#include "macho/text/code_directory_text.hpp"

#include <optional>
#include <vector>
#include <string_view>

#include "base/named_values.hpp"
#include "base/text.hpp"

namespace tessel {

namespace {

// Each entry is a single bit. A bit without an entry, such as 0x40, is not lost: flags_comment
// prints it as a number.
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

// Serves both hashType and linkageHashType, so a new entry changes the comment of both fields.
constexpr NamedValue HASH_TYPE_NAMES[] = {
    {HASH_TYPE_SHA1, "SHA1"},
    {HASH_TYPE_SHA256, "SHA256"},
    {HASH_TYPE_SHA256_TRUNCATED, "SHA256_TRUNCATED"},
    {HASH_TYPE_SHA384, "SHA384"},
};

// Keyed by the positive slot number, while special_slots_text prints the same slot with a minus
// sign: key 5 labels the line "-5".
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

// Two digits per byte without separators, so a 20-byte hash gives 40 characters; an empty range
// gives an empty string.
std::string hex_bytes(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) append_hex_byte(out, byte);
  return out;
}

// collect_flag_names fills `words` and returns the bits it found no name for, which are added last
// as one hex number. With FLAG_NAMES, 0x42 gives CS_ADHOC followed by 0x40. "none" is left for a
// value of zero, so a field without flags still gets a comment.
std::string flags_comment(NameTable names, uint64_t flags) {
  std::vector<std::string> words;
  const uint64_t unnamed = collect_flag_names(names, flags, words);
  if (unnamed != 0) words.push_back(hex(unnamed));
  return words.empty() ? "none" : join(words, " | ");
}

// "label value", with " // comment" in symbolic mode when there is one.
void append_field(std::string& out, std::string_view label, const std::string& value, bool symbolic,
                  const std::string& comment = {}) {
  // Labels are padded on the left to 18 columns so that the values start in the same column; a
  // longer label would break that alignment.
  out.append(pad_left(label, 18)).append(" ").append(value);
  if (symbolic && !comment.empty()) out.append(" // ").append(comment);
  out.push_back('\n');
}

// Offset 0 counts as no string, the same as a missing offset, and is tested first, so
// "(unreadable" appears only for a nonzero offset whose bytes could not be obtained.
std::string string_field_text(const std::optional<Bytes>& text, std::optional<uint32_t> offset) {
  if (!offset || *offset == 0) return "(none)";
  if (!text) return "(unreadable, offset " + dec(*offset) + ")";
  return utf8_prefix(*text) + " (offset " + dec(*offset) + ")";
}

std::string hash_type_name(uint8_t hash_type) {
  return std::string(find_name(HASH_TYPE_NAMES, hash_type).value_or("unknown hash type"));
}

}  // namespace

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
  // The field is an exponent: 12 stands for 1 << 12 = 4096 bytes, and 0 means that the code is not
  // split into pages. From 64 on the shift would be undefined in 64 bits, so the comment is left
  // empty and append_field drops it.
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
  if (cd.linkage) {
    const CodeDirectoryLinkage& linkage = *cd.linkage;
    append_field(out, "linkageHashType", dec(linkage.hash_type), symbolic, hash_type_name(linkage.hash_type));
    append_field(out, "linkageAppType", dec(linkage.application_type), symbolic);
    append_field(out, "linkageAppSubType", dec(linkage.application_subtype), symbolic);
    append_field(out, "linkageOffset", dec(linkage.offset), symbolic);
    append_field(out, "linkageSize", dec(linkage.size), symbolic);
  }
  // This line is printed for every directory, with "(none)" for offset 0, whereas teamID below
  // needs the team offset field to be present. Both repeat the offset shown further up, this time
  // next to the string it leads to.
  append_field(out, "identifier", string_field_text(cd.identifier, cd.ident_offset), symbolic);
  if (cd.team_offset) append_field(out, "teamID", string_field_text(cd.team_id, cd.team_offset), symbolic);
  if (cd.cdhash) append_field(out, "CDHash", hex_bytes(*cd.cdhash), symbolic);
  return out;
}

std::string special_slots_text(const CodeDirectory& cd) {
  std::string out;
  // Slot k is kept at index k - 1, so with 7 hashes the first line is "-7" from index 6 and the
  // last is "-1" from index 0. Testing k > 0 before each pass ends the unsigned countdown without
  // wrapping and yields no lines for an empty list.
  for (uint64_t k = cd.special_hashes.size(); k > 0; --k) {
    const std::string_view name = find_name(SPECIAL_SLOT_NAMES, k).value_or("unknown special slot");
    // 31 is the length of the longest name in SPECIAL_SLOT_NAMES; a longer one needs a wider
    // column to keep the hashes aligned.
    out.append(pad_left("-" + dec(k), 4)).append(" ").append(pad_right(name, 31)).append(" ");
    out.append(hex_bytes(cd.special_hashes[k - 1])).push_back('\n');
  }
  return out;
}

std::string_view page_check_text(PageCheck check) {
  switch (check) {
    case PageCheck::Matches: return "matches";
    case PageCheck::Differs: return "differs";
    case PageCheck::OutsideFile: return "not in the file";
    case PageCheck::UnknownHashType: return "unknown hash type";
  }
  // Reached only for a value that is none of the enumerators. Without a default case, compilers
  // can warn when a new enumerator is not handled above.
  return {};
}

// `slot` must be below the size of code_hashes, because it indexes that list without a check.
std::string code_slot_line(const CodeDirectory& cd, uint64_t slot, PageCheck check) {
  std::string out;
  // The limit of 63 keeps the shift defined for any page size value. Slot 3 with page size 12 lies
  // at 3 << 12 = 0x3000; page size 0 means one single page, which starts at offset 0.
  const unsigned shift = cd.page_size < 64 ? cd.page_size : 63;
  const uint64_t page_offset = cd.page_size == 0 ? 0 : slot << shift;
  out.append(pad_left(dec(slot), 6)).append(" 0x");
  append_hex_digits(out, page_offset, 8);
  out.append(" ").append(hex_bytes(cd.code_hashes[slot])).append(" ").append(page_check_text(check)).push_back('\n');
  return out;
}

}  // namespace tessel
