/*
 * Converts between LLVM's types and the tool's own: errors become text, sections become byte
 * readers, and address ranges and expressions become plain records. The results own their data
 * except for the byte reader, which looks into the section's bytes.
 */
#include "dwarf/read/llvm_adaptors.hpp"

#include <llvm/DebugInfo/DWARF/DWARFExpression.h>

#include <algorithm>

namespace tessel {

using llvm::DWARFUnit;
namespace dw = llvm::dwarf;

std::string error_text(llvm::Error error) {
  std::string text;
  // One llvm::Error can hold several errors, and the handler runs for each; a success value leaves
  // the text empty.
  llvm::handleAllErrors(std::move(error), [&text](const llvm::ErrorInfoBase& info) {
    if (!text.empty()) text.append("; ");
    text.append(info.message());
  });
  return text;
}

ByteReader reader_of(llvm::StringRef section, const llvm::DWARFContext& context) {
  return ByteReader(Bytes(reinterpret_cast<const uint8_t*>(section.data()), section.size()), !context.isLittleEndian());
}

std::vector<DwarfAddressRange> plain_ranges(const llvm::DWARFAddressRangesVector& ranges) {
  std::vector<DwarfAddressRange> out;
  out.reserve(ranges.size());
  for (const llvm::DWARFAddressRange& range : ranges) out.push_back(DwarfAddressRange{range.LowPC, range.HighPC});
  return out;
}

std::vector<DwarfOperation> decode_expression(llvm::ArrayRef<uint8_t> bytes, bool little_endian, uint8_t address_size,
                                              dw::DwarfFormat format) {
  llvm::DataExtractor data(llvm::StringRef(reinterpret_cast<const char*>(bytes.data()), bytes.size()), little_endian,
                           address_size);
  llvm::DWARFExpression expression(data, address_size, format);
  std::vector<DwarfOperation> operations;
  for (const llvm::DWARFExpression::Operation& op : expression) {
    DwarfOperation operation;
    operation.opcode = op.getCode();
    operation.error = op.isError();
    // An operation that failed to decode is still recorded, with its error flag set and no
    // operands.
    if (!operation.error) {
      const auto& description = op.getDescription();
      for (unsigned i = 0; i < 2; ++i) {
        const uint8_t encoding = description.Op[i];
        // SizeNA marks an unused operand slot, so an operation with one operand stops at the
        // second.
        if (encoding == llvm::DWARFExpression::Operation::SizeNA) break;
        operation.operands.push_back(op.getRawOperand(i));
        // The sign bit is part of the operand's encoding; this list runs parallel to `operands`,
        // whose values stay raw.
        operation.signed_operands.push_back((encoding & llvm::DWARFExpression::Operation::SignBit) != 0);
      }
    }
    operations.push_back(std::move(operation));
    // Without a decoded length there is no telling where the next operation starts.
    if (op.isError()) break;
  }
  return operations;
}

std::vector<DwarfOperation> decode_expression(llvm::ArrayRef<uint8_t> bytes, const DWARFUnit& unit) {
  return decode_expression(bytes, unit.getContext().isLittleEndian(), unit.getAddressByteSize(),
                           unit.getFormParams().Format);
}

void move_errors(std::vector<std::string>& from, std::vector<std::string>& to) {
  for (std::string& error : from) {
    // Searching `to` as it grows also drops repeats within `from`: {a} given {a, b, b} becomes {a,
    // b}.
    if (std::find(to.begin(), to.end(), error) == to.end()) to.push_back(std::move(error));
  }
  from.clear();
}

}  // namespace tessel
