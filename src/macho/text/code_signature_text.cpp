/*
 * Renders the outer containers of a code signature as text: a super blob with its index entries,
 * or the magic and length of a generic blob. Numbers are looked up in name tables, and one without
 * an entry gets a fixed fallback text beside its hex value, so unknown input still produces a full
 * listing.
 */
#include "macho/text/code_signature_text.hpp"

#include <vector>

#include "base/named_values.hpp"
#include "base/text.hpp"
#include "macho/text/constant_names.hpp"

namespace tessel {

namespace {

// Lookup is by exact value, not by range: a type between two entries, such as 6, gets the fallback
// text.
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

// "0x" and exactly eight digits.
std::string hex32(uint32_t value) { return hex_padded(value, 10); }

std::string magic_line(uint32_t magic) {
  return "    magic " + hex32(magic) + " // " + std::string(code_signature_magic_name(magic)) + "\n";
}

// `position` is the zero-based place in the index, not the slot type. The block ends with its own
// newline, which super_blob_text relies on for its spacing.
std::string index_block(uint64_t position, const CodeSignatureBlobIndex& entry) {
  return "  CS_BlobIndex " + dec(position) + "\n" +
         "       type " + hex32(entry.type) + " // " + std::string(code_signature_slot_name(entry.type)) + "\n" +
         "     offset " + dec(entry.offset) + "\n";
}

}  // namespace

// The result is never empty, so callers can put it after "// " without a check.
std::string_view code_signature_magic_name(uint32_t magic) {
  return find_name(CODE_SIGNATURE_MAGIC_NAMES, magic).value_or(UNSUPPORTED_MAGIC);
}

std::string_view code_signature_slot_name(uint32_t type) {
  return find_name(SLOT_NAMES, type).value_or(UNSUPPORTED_SLOT);
}

// The count shown is the number of entries in `index`, so it always agrees with the blocks listed
// below it.
std::string super_blob_text(const CodeSignatureSuperBlob& blob) {
  std::string text = "CS_SuperBlob\n" + magic_line(blob.magic) +
                     "   length " + dec(blob.length) + "\n" +
                     "    count " + dec(blob.index.size()) + "\n";
  // Returning here avoids a trailing blank line when there are no entries.
  if (blob.index.empty()) return text;
  std::vector<std::string> blocks;
  blocks.reserve(blob.index.size());
  for (uint64_t i = 0; i < blob.index.size(); ++i) blocks.push_back(index_block(i, blob.index[i]));
  // Since each block already ends in a newline, the added "\n" becomes a blank line after the
  // header and between blocks, with none after the last.
  return text + "\n" + join(blocks, "\n");
}

std::string generic_blob_text(const CodeSignatureGenericBlob& blob) {
  return "CS_GenericBlob\n" + magic_line(blob.magic) + "   length " + dec(blob.length) + "\n";
}

}  // namespace tessel
