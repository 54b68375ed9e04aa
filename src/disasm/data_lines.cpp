/*
 * Cuts data ranges into lines: the size chosen from the address and the bytes left decides both
 * the directive and the width of the printed value.
 */
#include "disasm/data_lines.hpp"

#include "base/text.hpp"

namespace tessel {

uint64_t data_unit_size(uint64_t address, uint64_t end) {
  // Needs address below end. A range from 0x1001 to 0x1008 gives units of 1, 2 and 4.
  const uint64_t left = end - address;
  if (address % 4 == 0 && left >= 4) return 4;
  if (address % 2 == 0 && left >= 2) return 2;
  return 1;
}

const char* data_unit_mnemonic(uint64_t size) {
  switch (size) {
    case 4: return ".word";
    case 2: return ".short";
  }
  return ".byte";
}

std::string data_unit_value(Bytes unit, bool big_endian) {
  const ByteReader reader(unit, big_endian);
  std::optional<uint64_t> value;
  switch (unit.size()) {
    case 4: value = reader.u32(0); break;
    case 2: value = reader.u16(0); break;
    default: value = reader.u8(0);
  }
  std::string text = "0x";
  append_hex_digits(text, value.value_or(0), 2 * unit.size());
  return text;
}

}  // namespace tessel
