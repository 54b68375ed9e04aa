/*
 * Reads the header and its search table into an EhFrameHdr, then compares that table with the FDEs
 * decoded from .eh_frame. The decoder goes front to back with one cursor, so the place of each
 * field depends on the fields before it, and it returns at the first failure with what it has
 * read. The checker takes that result, whole or partial, and returns one verdict per table entry
 * at the same index.
 */
#include "unwind/read/eh_frame_hdr.hpp"

#include <unordered_map>

#include "unwind/read/pointer_encoding.hpp"

namespace tessel {

EhFrameHdr decode_eh_frame_hdr(ByteReader reader, uint64_t address, uint8_t address_size) {
  EhFrameHdr hdr;
  Cursor cursor(reader, 0);
  hdr.version = cursor.u8();
  hdr.eh_frame_ptr_encoding = cursor.u8();
  hdr.fde_count_encoding = cursor.u8();
  hdr.table_encoding = cursor.u8();
  if (!cursor.ok()) {
    hdr.error = format_error("the header is cut short", 0);
    return hdr;
  }
  if (hdr.version != 1) {
    hdr.error = format_error("unknown version " + std::to_string(hdr.version), 0);
    return hdr;
  }
  // The table's pointers are relative to the section's start (datarel).
  const PointerBases bases{address, address, std::nullopt, std::nullopt};
  Result<uint64_t> eh_frame = read_encoded_pointer(cursor, hdr.eh_frame_ptr_encoding, address_size, bases);
  if (!eh_frame.ok()) {
    hdr.error = eh_frame.error();
    return hdr;
  }
  hdr.eh_frame_ptr = *eh_frame;
  // Both parts are needed for a lookup. If either is omitted, decoding ends without an error and
  // fde_count stays unset, even when only the table is missing.
  if (hdr.fde_count_encoding == DW_EH_PE_omit || hdr.table_encoding == DW_EH_PE_omit) return hdr;
  Result<uint64_t> count = read_encoded_pointer(cursor, hdr.fde_count_encoding, address_size, bases);
  if (!count.ok()) {
    hdr.error = count.error();
    return hdr;
  }
  // Stored before the entries are read, so after a bad entry fde_count is larger than
  // entries.size().
  hdr.fde_count = *count;
  for (uint64_t i = 0; i < *count; ++i) {
    const uint64_t offset = cursor.offset();
    Result<uint64_t> start = read_encoded_pointer(cursor, hdr.table_encoding, address_size, bases);
    // A failed start is carried into fde, so the one test below covers both halves of the pair.
    Result<uint64_t> fde = start.ok() ? read_encoded_pointer(cursor, hdr.table_encoding, address_size, bases)
                                      : start.error();
    if (!fde.ok()) {
      hdr.error = format_error("table entry " + std::to_string(i) + ": " + fde.error().message, offset);
      return hdr;
    }
    hdr.entries.push_back({*start, *fde});
  }
  return hdr;
}

std::vector<CheckedHdrEntry> check_eh_frame_hdr(const EhFrameHdr& hdr, const FrameTable& frames,
                                                uint64_t eh_frame_address) {
  std::unordered_map<uint64_t, const FrameEntry*> fdes;
  for (const FrameEntry& entry : frames.entries) {
    // If two FDEs had the same offset, emplace would keep the first.
    if (!entry.is_cie) fdes.emplace(entry.offset, &entry);
  }
  std::vector<CheckedHdrEntry> checked;
  checked.reserve(hdr.entries.size());
  for (size_t i = 0; i < hdr.entries.size(); ++i) {
    const EhFrameHdrEntry& entry = hdr.entries[i];
    CheckedHdrEntry result;
    // The guard keeps the unsigned subtraction from wrapping. An address below the section leaves
    // fde_offset unset and ends as no_fde.
    if (entry.fde_address >= eh_frame_address) result.fde_offset = entry.fde_address - eh_frame_address;
    auto found = result.fde_offset ? fdes.find(*result.fde_offset) : fdes.end();
    if (found == fdes.end()) {
      result.check = HdrEntryCheck::no_fde;
    } else {
      result.fde_start = found->second->pc_begin;
      if (found->second->pc_begin != entry.initial_location) result.check = HdrEntryCheck::other_start;
    }
    // Order is judged only for an entry that is still ok, so an FDE mismatch is not overwritten.
    // Equal neighbours pass; 0x2000 followed by 0x1000 marks the second entry.
    if (result.check == HdrEntryCheck::ok && i > 0 && hdr.entries[i - 1].initial_location > entry.initial_location) {
      result.check = HdrEntryCheck::unsorted;
    }
    checked.push_back(result);
  }
  return checked;
}

}  // namespace tessel
