// What the DWARF reader's files share: LLVM's errors and section bytes as this tool's
// values, and location expressions decoded into operations.
#pragma once

#include <llvm/DebugInfo/DWARF/DWARFAddressRange.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Support/Error.h>

#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "dwarf/read/records.hpp"

namespace tessel {

// The messages of an LLVM error, joined.
std::string error_text(llvm::Error error);

// The bytes of a section of `context`, in its byte order.
ByteReader reader_of(llvm::StringRef section, const llvm::DWARFContext& context);

// The value, or nothing with `error` set to why.
template <typename T>
std::optional<T> take(llvm::Expected<T> value, std::string& error) {
  if (value) return std::move(*value);
  error = error_text(value.takeError());
  return std::nullopt;
}

std::vector<DwarfAddressRange> plain_ranges(const llvm::DWARFAddressRangesVector& ranges);

// The operations of a location expression, up to the first that cannot be read.
std::vector<DwarfOperation> decode_expression(llvm::ArrayRef<uint8_t> bytes, bool little_endian, uint8_t address_size,
                                              llvm::dwarf::DwarfFormat format);
std::vector<DwarfOperation> decode_expression(llvm::ArrayRef<uint8_t> bytes, const llvm::DWARFUnit& unit);

// Moves the errors not yet in `to`: a fault met by several steps is said once.
void move_errors(std::vector<std::string>& from, std::vector<std::string>& to);

}  // namespace tessel
