/*
 * Turns an encoded field into an address by finding its base, reading its value and adding the
 * two. The base is worked out first because a pc-relative field refers to its own start, which the
 * read moves past. Failures come back through Result, and the cursor is not moved back.
 */
#include "unwind/read/pointer_encoding.hpp"

#include <string>

#include "base/text.hpp"

namespace tessel {
namespace {

Result<uint64_t> read_value(Cursor& cursor, uint8_t format, uint8_t address_size) {
  switch (format) {
    case DW_EH_PE_absptr: return cursor.word(address_size == 8);
    case DW_EH_PE_uleb128: return cursor.uleb128();
    case DW_EH_PE_udata2: return uint64_t{cursor.u16()};
    case DW_EH_PE_udata4: return uint64_t{cursor.u32()};
    case DW_EH_PE_udata8: return cursor.u64();
    case DW_EH_PE_sleb128: return static_cast<uint64_t>(cursor.sleb128());
    // Sign extension makes the later unsigned addition work as a subtraction: 0xfffe becomes -2,
    // and with a base of 0x1000 the sum wraps to 0xffe.
    case DW_EH_PE_sdata2: return static_cast<uint64_t>(int64_t{static_cast<int16_t>(cursor.u16())});
    case DW_EH_PE_sdata4: return static_cast<uint64_t>(int64_t{static_cast<int32_t>(cursor.u32())});
    case DW_EH_PE_sdata8: return cursor.u64();
  }
  return format_error("unknown pointer format " + hex(format), cursor.offset());
}

Result<uint64_t> base_of(uint8_t encoding, uint64_t field_offset, const PointerBases& bases) {
  std::optional<uint64_t> base;
  switch (pointer_base(encoding)) {
    case DW_EH_PE_absptr:
    case DW_EH_PE_aligned: return uint64_t{0};
    case DW_EH_PE_pcrel: return bases.section_address + field_offset;
    case DW_EH_PE_textrel: base = bases.text; break;
    case DW_EH_PE_datarel: base = bases.data; break;
    case DW_EH_PE_funcrel: base = bases.function; break;
    default: return format_error("unknown pointer base " + hex(pointer_base(encoding)), field_offset);
  }
  // A missing base is an error only when an encoding asks for it, so callers may leave unknown
  // ones unset.
  if (!base) return format_error("no base address for pointer encoding " + hex(encoding), field_offset);
  return *base;
}

}  // namespace

std::optional<uint8_t> pointer_size(uint8_t encoding, uint8_t address_size) {
  switch (pointer_format(encoding)) {
    case DW_EH_PE_absptr: return address_size;
    case DW_EH_PE_udata2:
    case DW_EH_PE_sdata2: return 2;
    case DW_EH_PE_udata4:
    case DW_EH_PE_sdata4: return 4;
    case DW_EH_PE_udata8:
    case DW_EH_PE_sdata8: return 8;
  }
  // Without a fixed width, a table cannot be indexed backwards from its end, as the LSDA type
  // table is.
  return std::nullopt;
}

Result<uint64_t> read_encoded_pointer(Cursor& cursor, uint8_t encoding, uint8_t address_size,
                                      const PointerBases& bases) {
  if (pointer_base(encoding) == DW_EH_PE_aligned) {
    // Alignment is by the offset in the reader. With 8-byte addresses and offset 13, the
    // misalignment is 5 and the cursor moves to 16.
    const uint64_t misalignment = address_size == 0 ? 0 : cursor.offset() % address_size;
    if (misalignment != 0) cursor.seek(cursor.offset() + address_size - misalignment);
    // An aligned pointer is read as a plain address, so the format and indirect bits are dropped.
    encoding = DW_EH_PE_aligned | DW_EH_PE_absptr;
  }
  const uint64_t field_offset = cursor.offset();
  Result<uint64_t> base = base_of(encoding, field_offset, bases);
  if (!base.ok()) return base.error();
  Result<uint64_t> value = read_value(cursor, pointer_format(encoding), address_size);
  if (!value.ok()) return value.error();
  // read_value does not test the cursor, so a field that was cut off is caught here, before its
  // value is used.
  if (!cursor.ok()) return format_error("pointer runs past the end", field_offset);
  return *base + *value;
}

}  // namespace tessel
