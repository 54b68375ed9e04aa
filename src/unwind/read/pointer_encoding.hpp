// Pointers of the exception-handling tables (.eh_frame_hdr, LSDAs), written in one of
// the DW_EH_PE_* encodings: a value format in the low four bits, what it is relative to
// in the next three, and the indirect bit.
#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

inline constexpr uint8_t DW_EH_PE_absptr = 0x00;
inline constexpr uint8_t DW_EH_PE_uleb128 = 0x01;
inline constexpr uint8_t DW_EH_PE_udata2 = 0x02;
inline constexpr uint8_t DW_EH_PE_udata4 = 0x03;
inline constexpr uint8_t DW_EH_PE_udata8 = 0x04;
inline constexpr uint8_t DW_EH_PE_sleb128 = 0x09;
inline constexpr uint8_t DW_EH_PE_sdata2 = 0x0a;
inline constexpr uint8_t DW_EH_PE_sdata4 = 0x0b;
inline constexpr uint8_t DW_EH_PE_sdata8 = 0x0c;
inline constexpr uint8_t DW_EH_PE_pcrel = 0x10;
inline constexpr uint8_t DW_EH_PE_textrel = 0x20;
inline constexpr uint8_t DW_EH_PE_datarel = 0x30;
inline constexpr uint8_t DW_EH_PE_funcrel = 0x40;
inline constexpr uint8_t DW_EH_PE_aligned = 0x50;
inline constexpr uint8_t DW_EH_PE_indirect = 0x80;
inline constexpr uint8_t DW_EH_PE_omit = 0xff;

inline uint8_t pointer_format(uint8_t encoding) { return encoding & 0x0f; }
inline uint8_t pointer_base(uint8_t encoding) { return encoding & 0x70; }

// What the relative encodings add to a value. `section_address` is the address of the
// reader's first byte, so a pc-relative field at offset o is relative to
// section_address + o. A base that is not known fails the pointer.
struct PointerBases {
  uint64_t section_address = 0;
  std::optional<uint64_t> data;
  std::optional<uint64_t> text;
  std::optional<uint64_t> function;
};

// The bytes a pointer of `encoding` takes; nothing for the LEB128 formats and unknown ones.
std::optional<uint8_t> pointer_size(uint8_t encoding, uint8_t address_size);

// Reads the pointer at the cursor. The value is the address the encoding gives; for an
// indirect pointer that is the address of the word holding the target, which is not
// followed. A value past the end, an unknown format or base, or a base not known is an
// error; the caller reads nothing after it.
Result<uint64_t> read_encoded_pointer(Cursor& cursor, uint8_t encoding, uint8_t address_size,
                                      const PointerBases& bases);

}  // namespace tessel
