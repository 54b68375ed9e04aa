// The text of a listing's lines: instructions as the engine wrote them, data lines,
// the name lines in front of a function, and the notes of the annotated form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.hpp"
#include "disasm/disasm.hpp"

namespace tessel {

// One line of a listing: `bytes` at `address`, written as `mnemonic` and `operands`.
struct ListingLine {
  uint64_t address;
  Bytes bytes;
  std::string_view mnemonic;
  std::string_view operands;
  // The target of a direct branch or call, where the engine works it out.
  std::optional<uint64_t> target = std::nullopt;
};

// The line of a data unit of 4, 2 or 1 bytes (".word 0x12345678", ".short", ".byte"),
// its value read in the given byte order. The operands are written into `operands`.
ListingLine data_unit_line(uint64_t address, Bytes unit, bool big_endian, std::string& operands);

// The ".byte 0x01, 0x02" line of bytes that are no instruction, written as the engine
// writes those it steps over. The operands are written into `operands`.
ListingLine byte_line(uint64_t address, Bytes bytes, std::string& operands);

// The source lines in front of the line where its source position changes, the line,
// the name of its operand's target when it is code (`arch` set) and a symbol
// covers the target, and the lines of the relocations that patch its bytes.
void append_annotated_line(std::string& out, std::optional<DisasmArch> arch, const ListingLine& line,
                           const ListingNotes& notes);

// The name lines in front of a piece, each ending in ":\n"; a piece whose address has
// an empty name list still gets its ":\n".
// `demangle` writes mangled names demangled (the annotated form).
void append_name_lines(std::string& out, NameStyle style, uint64_t address, const std::vector<std::string_view>& names,
                       bool demangle);

}  // namespace tessel
