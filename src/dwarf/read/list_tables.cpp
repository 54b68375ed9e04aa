/*
 * Walks a range or location list section from its first byte and turns what LLVM's parsers yield
 * into this tool's tables, lists and entries. Version 5 sections are a chain of tables with
 * headers, each read by read_v5_lists; version 4 sections have no headers, so their lists all go
 * into one table. Both walks stop at the first error and keep what was read before it, and both
 * stop when an offset no longer advances.
 */
#include "dwarf/read/list_tables.hpp"

#include <llvm/DebugInfo/DWARF/DWARFDataExtractor.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugLoc.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugRangeList.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugRnglists.h>
#include <llvm/DebugInfo/DWARF/DWARFListTable.h>

#include <algorithm>

#include "dwarf/read/llvm_adaptors.hpp"
#include "dwarf/read/unsafe_input.hpp"

namespace tessel {

namespace dw = llvm::dwarf;

namespace {

// Reads the lists of a DWARF 5 table from `offset` (past its header) to `end`.
void read_v5_lists(const llvm::DWARFDataExtractor& data, DwarfListKind kind, uint64_t offset, uint64_t end,
                   DwarfListTable& table, std::vector<std::string>& errors) {
  const bool locations = kind == DwarfListKind::Locations;
  const ByteReader section(Bytes(reinterpret_cast<const uint8_t*>(data.getData().data()), data.getData().size()),
                           !data.isLittleEndian());
  while (offset < end) {
    DwarfList list{offset, {}};
    const uint64_t start = offset;
    if (locations) {
      // This check has to come before LLVM visits the list. When it reports something, the current
      // list is dropped, while lists already in the table stay.
      if (auto unsafe = unsafe_location_list(section, offset, table.address_size)) {
        errors.push_back(*unsafe);
        return;
      }
      llvm::DWARFDebugLoclists lists(data, table.version);
      llvm::Error error = lists.visitLocationList(&offset, [&](const llvm::DWARFLocationEntry& entry) {
        // LLVM's location entries carry no offset of their own, so 0 is stored; range entries
        // below do have one.
        list.entries.push_back(DwarfListEntry{0, entry.Kind, entry.Value0, entry.Value1,
                                              decode_expression(entry.Loc, data.isLittleEndian(),
                                                                table.address_size,
                                                                table.dwarf64 ? dw::DWARF64 : dw::DWARF32)});
        // True asks LLVM to go on to the next entry.
        return true;
      });
      if (error) errors.push_back(error_text(std::move(error)));
    } else {
      llvm::DWARFDebugRnglist ranges;
      if (llvm::Error error = ranges.extract(data, table.offset, &offset, ".debug_rnglists", "range")) {
        errors.push_back(error_text(std::move(error)));
      }
      for (const llvm::RangeListEntry& entry : ranges.getEntries()) {
        list.entries.push_back(DwarfListEntry{entry.Offset, entry.EntryKind, entry.Value0, entry.Value1, {}});
      }
    }
    table.lists.push_back(std::move(list));
    // The caller only starts a table while `errors` is empty, so an error here comes from this
    // table. A list that consumed nothing would be read again without end.
    if (!errors.empty() || offset <= start) return;
  }
}

}  // namespace

DwarfRead<std::vector<DwarfListTable>> v5_list_tables(llvm::StringRef section, bool little_endian, DwarfListKind kind) {
  DwarfRead<std::vector<DwarfListTable>> read;
  const bool locations = kind == DwarfListKind::Locations;
  // Address size 0 will do for finding headers; each header names the size with which its own
  // lists are then read.
  const llvm::DWARFDataExtractor data(section, little_endian, 0);
  uint64_t offset = 0;
  while (data.isValidOffset(offset) && read.errors.empty()) {
    llvm::DWARFListTableHeader header(locations ? ".debug_loclists" : ".debug_rnglists",
                                      locations ? "location" : "range");
    const uint64_t start = offset;
    if (llvm::Error error = header.extract(data, &offset)) {
      read.errors.push_back(error_text(std::move(error)));
      break;
    }
    DwarfListTable table{true, start, header.getLength(), header.getFormat() == dw::DWARF64, header.getVersion(),
                         header.getAddrSize(), header.getOffsetEntryCount(), {}};
    // length() counts the length field too, unlike getLength(): a 32-bit table at 0 whose field
    // says 0x20 ends at 0x24.
    const uint64_t end = start + header.length();
    const llvm::DWARFDataExtractor lists(section, little_endian, header.getAddrSize());
    read_v5_lists(lists, kind, offset, std::min<uint64_t>(end, section.size()), table, read.errors);
    read.value.push_back(std::move(table));
    if (end <= start) break;
    // The read above got a copy of `offset`, so the next table is placed by the header's length
    // alone, wherever the lists stopped.
    offset = end;
  }
  return read;
}

DwarfRead<DwarfListTable> v4_lists(llvm::StringRef section, bool little_endian, uint8_t address_size,
                                   DwarfListKind kind, bool split) {
  DwarfRead<DwarfListTable> read;
  read.value.address_size = address_size;
  const llvm::DWARFDataExtractor data(section, little_endian, address_size);
  // A version 4 range entry whose start is the largest address sets a new base instead of
  // describing a range, so the marker depends on the address size.
  const uint64_t base_marker = address_size == 4 ? UINT32_MAX : UINT64_MAX;
  uint64_t offset = 0;
  while (data.isValidOffset(offset) && read.errors.empty()) {
    const uint64_t start = offset;
    DwarfList list{start, {}};
    if (kind == DwarfListKind::Locations) {
      auto visit = [&](const llvm::DWARFLocationEntry& entry) {
        list.entries.push_back(DwarfListEntry{0, entry.Kind, entry.Value0, entry.Value1,
                                              decode_expression(entry.Loc, little_endian, address_size, dw::DWARF32)});
        return true;
      };
      // The 4 makes the loclists parser read the version 4 split form of the entries.
      llvm::Error error = split ? llvm::DWARFDebugLoclists(data, 4).visitLocationList(&offset, visit)
                                : llvm::DWARFDebugLoc(data).visitLocationList(&offset, visit);
      if (error) read.errors.push_back(error_text(std::move(error)));
    } else {
      llvm::DWARFDebugRangeList ranges;
      if (llvm::Error error = ranges.extract(data, &offset)) read.errors.push_back(error_text(std::move(error)));
      for (const auto& entry : ranges.getEntries()) {
        // Entries are given version 5 kinds, so both versions read alike. With 4-byte addresses,
        // the pair (0xffffffff, 0x1000) becomes a base address of 0x1000, and (0x10, 0x20) an
        // offset pair with those two values.
        const bool base = entry.StartAddress == base_marker;
        const auto kind_code = static_cast<uint8_t>(base ? dw::DW_RLE_base_address : dw::DW_RLE_offset_pair);
        list.entries.push_back(DwarfListEntry{0, kind_code, base ? entry.EndAddress : entry.StartAddress,
                                              base ? 0 : entry.EndAddress, {}});
      }
      // LLVM stops at the closing pair of zeros without returning it, so an end entry is added,
      // but only when the list was read whole.
      if (read.errors.empty()) list.entries.push_back(DwarfListEntry{0, dw::DW_RLE_end_of_list, 0, 0, {}});
    }
    read.value.lists.push_back(std::move(list));
    if (offset <= start) break;
  }
  return read;
}

}  // namespace tessel
