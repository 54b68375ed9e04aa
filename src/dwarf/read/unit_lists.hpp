// The location and range lists a unit's attributes point at: which section holds them
// (a split unit's `.dwo` sections, or its skeleton's), where a list of an index is, and
// DWARF 5 location lists read here rather than by LLVM, whose reader of these lists
// trusts what a damaged unit gives it.
#pragma once

#include <llvm/DebugInfo/DWARF/DWARFAddressRange.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>
#include <llvm/DebugInfo/DWARF/DWARFFormValue.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "dwarf/read/records.hpp"

namespace tessel {

// Where a split unit's contribution to a section of a package file begins, as the
// package's index of type or compile units says; 0 outside a package.
uint64_t contribution_offset(llvm::DWARFUnit& unit, llvm::DWARFSectionKind kind);

// Why a list the value points at cannot be read: its section is missing, or an offset
// lies past its end. LLVM reads lists only of sections it has, and an index through
// the section's offset table.
std::optional<std::string> list_outside(const llvm::DWARFUnit& unit, const llvm::DWARFFormValue& form,
                                        DwarfListKind kind);

// The offset of list `index` of a DW_FORM_loclistx or DW_FORM_rnglistx value, checked to
// lie inside the section; the error when it does not.
Result<uint64_t> list_offset_from_index(llvm::DWARFUnit& unit, uint64_t index, DwarfListKind kind);

// Why the DWARF 5 location list the value points at cannot be read.
std::optional<std::string> unsafe_locations(llvm::DWARFUnit& unit, const llvm::DWARFFormValue& form);

// The base address of a unit's lists: its unit entry's low pc, or a split unit's
// skeleton's (LLVM 16 reads the split unit's own, which has none).
std::optional<llvm::object::SectionedAddress> list_base_address(llvm::DWARFUnit& unit);

// The address ranges of the range list at `offset` of the unit's range list section,
// from the unit's base address.
llvm::Expected<llvm::DWARFAddressRangesVector> unit_ranges(llvm::DWARFUnit& unit, uint64_t offset);

// The address ranges of an entry: its DW_AT_ranges list, or its low and high pc.
llvm::Expected<llvm::DWARFAddressRangesVector> entry_ranges(llvm::DWARFDie die);

// The DWARF 5 location list at `offset` of the unit's location list section (DW_LLE_*
// entries): the entries read, then the error where reading stopped.
std::vector<DwarfLocation> read_location_list(llvm::DWARFUnit& unit, uint64_t offset, std::string& error);

}  // namespace tessel
