#include "dwarf/read/unit_lists.hpp"

#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugRangeList.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugRnglists.h>
#include <llvm/DebugInfo/DWARF/DWARFListTable.h>

#include "base/text.hpp"
#include "dwarf/read/llvm_adaptors.hpp"
#include "dwarf/read/unsafe_input.hpp"

namespace tessel {

using llvm::DWARFFormValue;
using llvm::DWARFUnit;
namespace dw = llvm::dwarf;

namespace {

struct ListSection {
  llvm::StringRef bytes;
  const char* name;
};

// The section of a unit's location or range lists: .debug_loclists and .debug_rnglists
// from DWARF 5, .debug_loc and .debug_ranges before; a split unit's are the `.dwo` ones
// but for its version 4 range lists, which are its skeleton's.
ListSection list_section(const DWARFUnit& unit, DwarfListKind kind) {
  const llvm::DWARFObject& sections = unit.getContext().getDWARFObj();
  const bool v5 = unit.getVersion() >= 5;
  if (unit.isDWOUnit()) {
    if (kind == DwarfListKind::Ranges) {
      return v5 ? ListSection{sections.getRnglistsDWOSection().Data, ".debug_rnglists.dwo"}
                : ListSection{sections.getRangesSection().Data, ".debug_ranges"};
    }
    return v5 ? ListSection{sections.getLoclistsDWOSection().Data, ".debug_loclists.dwo"}
              : ListSection{sections.getLocDWOSection().Data, ".debug_loc.dwo"};
  }
  if (kind == DwarfListKind::Ranges) {
    return v5 ? ListSection{sections.getRnglistsSection().Data, ".debug_rnglists"}
              : ListSection{sections.getRangesSection().Data, ".debug_ranges"};
  }
  return v5 ? ListSection{sections.getLoclistsSection().Data, ".debug_loclists"}
            : ListSection{sections.getLocSection().Data, ".debug_loc"};
}

}  // namespace

// Why a list the value points at cannot be read: its section is missing, or an offset
// lies past its end. LLVM reads lists only of sections it has, and an index through
// the section's offset table.
std::optional<std::string> list_outside(const DWARFUnit& unit, const DWARFFormValue& form, DwarfListKind kind) {
  const auto [section, name] = list_section(unit, kind);
  if (section.empty()) return std::string("the file has no ") + name;
  const bool index = form.getForm() == dw::DW_FORM_loclistx || form.getForm() == dw::DW_FORM_rnglistx;
  if (!index && form.getRawUValue() >= section.size()) return std::string("the offset lies past the end of ") + name;
  return std::nullopt;
}

uint64_t contribution_offset(DWARFUnit& unit, llvm::DWARFSectionKind kind) {
  llvm::DWARFContext& context = unit.getContext();
  const llvm::DWARFUnitIndex& index = unit.isTypeUnit() ? context.getTUIndex() : context.getCUIndex();
  const llvm::DWARFUnitIndex::Entry* entry = index.getFromOffset(unit.getOffset());
  const llvm::DWARFUnitIndex::Entry::SectionContribution* part = entry ? entry->getContribution(kind) : nullptr;
  return part ? part->getOffset() : 0;
}

namespace {

// Where the offsets of a unit's lists by index begin: at its DW_AT_loclists_base or
// DW_AT_rnglists_base; for a split unit, past the header of its contribution to the
// section (which begins the section but in a package, whose index says where).
std::optional<uint64_t> list_index_base(DWARFUnit& unit, DwarfListKind kind) {
  const bool locations = kind == DwarfListKind::Locations;
  if (!unit.isDWOUnit()) {
    return dw::toSectionOffset(unit.getUnitDIE(true).find(locations ? dw::DW_AT_loclists_base : dw::DW_AT_rnglists_base));
  }
  return contribution_offset(unit, locations ? llvm::DW_SECT_LOCLISTS : llvm::DW_SECT_RNGLISTS) +
         llvm::DWARFListTableHeader::getHeaderSize(unit.getFormParams().Format);
}

}  // namespace

// The offset of list `index` of a DW_FORM_loclistx or DW_FORM_rnglistx value: the
// entry `index` of the offsets at the unit's list index base, read here (LLVM reads the
// table of a damaged header out of bounds) and checked to lie inside the section; the
// error when it does not.
Result<uint64_t> list_offset_from_index(DWARFUnit& unit, uint64_t index, DwarfListKind kind) {
  const bool locations = kind == DwarfListKind::Locations;
  const ByteReader section = reader_of(list_section(unit, kind).bytes, unit.getContext());
  const std::optional<uint64_t> base = list_index_base(unit, kind);
  const char* what = locations ? "location list" : "range list";
  if (!base) return format_error(std::string("no ") + what + " base for index " + dec(index));
  const uint64_t width = unit.getFormParams().getDwarfOffsetByteSize();
  if (index > (UINT64_MAX - *base) / width) return format_error(std::string("no ") + what + " at index " + dec(index));
  Cursor cursor(section, *base + index * width);
  const uint64_t entry = cursor.word(width == 8);
  if (!cursor.ok() || *base > section.size() || entry >= section.size() - *base) {
    return format_error(std::string("no ") + what + " at index " + dec(index));
  }
  return *base + entry;
}

// Why the DWARF 5 location list the value points at cannot be handed to LLVM.
std::optional<std::string> unsafe_locations(DWARFUnit& unit, const DWARFFormValue& form) {
  const bool index = form.getForm() == dw::DW_FORM_loclistx;
  if (unit.getVersion() < 5 && index) return "a location list index in a unit of version " + dec(unit.getVersion());
  if (unit.getVersion() < 5) return std::nullopt;
  uint64_t offset = form.getRawUValue();
  if (index) {
    Result<uint64_t> found = list_offset_from_index(unit, offset, DwarfListKind::Locations);
    if (!found.ok()) return found.error().message;
    offset = *found;
  }
  return unsafe_location_list(reader_of(list_section(unit, DwarfListKind::Locations).bytes, unit.getContext()), offset,
                              unit.getAddressByteSize());
}

namespace {

// An address of a DWARF 5 location list entry: `size` bytes, or an index into .debug_addr.
std::optional<uint64_t> list_address(Cursor& cursor, uint8_t size) {
  switch (size) {
    case 1: return cursor.u8();
    case 2: return cursor.u16();
    case 4: return cursor.u32();
    case 8: return cursor.u64();
  }
  return std::nullopt;
}

std::optional<uint64_t> indexed_address(DWARFUnit& unit, uint64_t index) {
  if (index > UINT32_MAX) return std::nullopt;
  std::optional<llvm::object::SectionedAddress> address = unit.getAddrOffsetSectionItem(static_cast<uint32_t>(index));
  if (!address) return std::nullopt;
  return address->Address;
}

}  // namespace

std::optional<llvm::object::SectionedAddress> list_base_address(DWARFUnit& unit) {
  DWARFUnit* skeleton = unit.isDWOUnit() ? unit.getLinkedUnit() : nullptr;
  return skeleton ? skeleton->getBaseAddress() : unit.getBaseAddress();
}

llvm::Expected<llvm::DWARFAddressRangesVector> unit_ranges(DWARFUnit& unit, uint64_t offset) {
  if (!unit.isDWOUnit() || !unit.getLinkedUnit()) return unit.findRnglistFromOffset(offset);
  const std::optional<llvm::object::SectionedAddress> base = list_base_address(unit);
  if (unit.getVersion() < 5) {
    llvm::DWARFDebugRangeList list;
    if (llvm::Error error = unit.extractRangeList(offset, list)) return error;
    return list.getAbsoluteRanges(base);
  }
  const llvm::DWARFDataExtractor data(list_section(unit, DwarfListKind::Ranges).bytes,
                                      unit.getContext().isLittleEndian(), unit.getAddressByteSize());
  llvm::Expected<llvm::DWARFDebugRnglist> list = llvm::DWARFDebugRnglistTable().findList(data, offset);
  if (!list) return list.takeError();
  return list->getAbsoluteRanges(base, unit.getAddressByteSize(),
                                 [&unit](uint32_t index) { return unit.getAddrOffsetSectionItem(index); });
}

llvm::Expected<llvm::DWARFAddressRangesVector> entry_ranges(llvm::DWARFDie die) {
  DWARFUnit& unit = *die.getDwarfUnit();
  std::optional<DWARFFormValue> ranges = die.find(dw::DW_AT_ranges);
  if (!ranges || !unit.isDWOUnit() || !unit.getLinkedUnit()) return die.getAddressRanges();
  uint64_t offset = ranges->getRawUValue();
  if (ranges->getForm() == dw::DW_FORM_rnglistx) {
    Result<uint64_t> found = list_offset_from_index(unit, offset, DwarfListKind::Ranges);
    if (!found.ok()) return llvm::createStringError(llvm::inconvertibleErrorCode(), found.error().message.c_str());
    offset = *found;
  }
  return unit_ranges(unit, offset);
}

// The DWARF 5 location list at `offset` of .debug_loclists (DW_LLE_* entries), read here
// rather than by LLVM, whose reader of these lists trusts what a damaged unit gives it.
// The entries read, then the error where reading stopped.
std::vector<DwarfLocation> read_location_list(DWARFUnit& unit, uint64_t offset, std::string& error) {
  const ByteReader section = reader_of(list_section(unit, DwarfListKind::Locations).bytes, unit.getContext());
  const uint8_t size = unit.getAddressByteSize();
  std::optional<llvm::object::SectionedAddress> unit_base = list_base_address(unit);
  uint64_t base = unit_base ? unit_base->Address : 0;
  std::vector<DwarfLocation> locations;
  Cursor cursor(section, offset);
  // Every entry reads at least its kind's byte, so the walk ends with the section.
  while (cursor.ok()) {
    const uint64_t entry = cursor.offset();
    std::optional<uint64_t> start;
    std::optional<uint64_t> end;
    bool has_expression = true;
    switch (cursor.u8()) {
      case dw::DW_LLE_end_of_list: return locations;
      case dw::DW_LLE_base_addressx:
        start = indexed_address(unit, cursor.uleb128());
        if (start) base = *start;
        has_expression = false;
        break;
      case dw::DW_LLE_startx_endx:
        start = indexed_address(unit, cursor.uleb128());
        end = indexed_address(unit, cursor.uleb128());
        break;
      case dw::DW_LLE_startx_length:
        start = indexed_address(unit, cursor.uleb128());
        end = start ? std::optional<uint64_t>(*start + cursor.uleb128()) : std::nullopt;
        break;
      case dw::DW_LLE_offset_pair:
        start = base + cursor.uleb128();
        end = base + cursor.uleb128();
        break;
      case dw::DW_LLE_default_location: start = end = 0; break;
      case dw::DW_LLE_base_address:
        start = list_address(cursor, size);
        if (start) base = *start;
        has_expression = false;
        break;
      case dw::DW_LLE_start_end:
        start = list_address(cursor, size);
        end = list_address(cursor, size);
        break;
      case dw::DW_LLE_start_length:
        start = list_address(cursor, size);
        end = start ? std::optional<uint64_t>(*start + cursor.uleb128()) : std::nullopt;
        break;
      default: error = "unknown location list entry kind at " + hex(entry); return locations;
    }
    if (!cursor.ok() || !start || (has_expression && !end)) {
      error = "the location list entry at " + hex(entry) + " cannot be read";
      return locations;
    }
    if (!has_expression) continue;
    const uint64_t length = cursor.uleb128();
    const Bytes expression = cursor.bytes(length);
    if (!cursor.ok()) {
      error = "the location list entry at " + hex(entry) + " has an expression longer than its section";
      return locations;
    }
    DwarfLocation location;
    if (section.data()[entry] != dw::DW_LLE_default_location) location.range = DwarfAddressRange{*start, *end};
    location.expression = decode_expression(llvm::ArrayRef<uint8_t>(expression.data(), expression.size()), unit);
    locations.push_back(std::move(location));
  }
  error = "the location list at " + hex(offset) + " has no end";
  return locations;
}

}  // namespace tessel
