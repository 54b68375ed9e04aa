/*
 * Patches a copy of one section of a relocatable file, leaving the file's own bytes alone. The
 * entry point picks the relocation sections whose info field names the target and runs them one
 * after another over the same copy. For each entry, the machine and type give the width, and
 * symbol value plus addend is written in the file's byte order.
 */
#include "elf/read/debug_relocations.hpp"

#include "elf/read/constants.hpp"
#include "elf/read/relocations.hpp"

namespace tessel {
namespace {

// The width in bytes of an absolute data relocation of the machine; 0 for other types.
unsigned absolute_width(uint16_t machine, uint32_t type) {
  switch (machine) {
    case EM_X86_64: return type == 1 ? 8 : (type == 10 || type == 11) ? 4 : 0;   // R_X86_64_64, _32, _32S
    case EM_386: return type == 1 ? 4 : 0;                                       // R_386_32
    case EM_AARCH64: return type == 257 ? 8 : type == 258 ? 4 : 0;              // R_AARCH64_ABS64, ABS32
    case EM_ARM: return type == 2 ? 4 : 0;                                       // R_ARM_ABS32
    case EM_PPC64: return type == 38 ? 8 : type == 1 ? 4 : 0;                   // R_PPC64_ADDR64, ADDR32
    case EM_S390: return type == 22 ? 8 : type == 4 ? 4 : 0;                    // R_390_64, R_390_32
  }
  return 0;
}

// The probed types 1, 2, 4 and 257 hit at least one case of each machine in the switch above; a
// machine added there with none of them would be turned away here.
bool has_absolute_types(uint16_t machine) { return absolute_width(machine, 1) || absolute_width(machine, 2) ||
                                                   absolute_width(machine, 4) || absolute_width(machine, 257); }

uint64_t read_word(const std::vector<uint8_t>& bytes, uint64_t offset, unsigned width, bool big_endian) {
  const ByteReader reader(bytes, big_endian);
  if (width == 8) return reader.u64(offset).value_or(0);
  return reader.u32(offset).value_or(0);
}

void write_word(std::vector<uint8_t>& bytes, uint64_t offset, unsigned width, bool big_endian, uint64_t value) {
  for (unsigned i = 0; i < width; ++i) {
    // For width 4 in big-endian order the shifts are 24, 16, 8, 0, so 0x11223344 is stored as 11
    // 22 33 44.
    const unsigned shift = big_endian ? (width - 1 - i) * 8 : i * 8;
    bytes[offset + i] = static_cast<uint8_t>(value >> shift);
  }
}

// Applies one relocation section's absolute entries; false when it names no symbol table.
bool apply(const ElfView& elf, const ElfRelocationSection& relocations, std::vector<uint8_t>& bytes) {
  if (relocations.error || !relocations.symbols) return false;
  const bool big_endian = elf.file.big_endian();
  const uint16_t machine = elf.header.machine;
  for (uint64_t i = 0; i < relocations.count; ++i) {
    const ElfRelocation r = read_relocation(relocations, i, elf.is64);
    const RelocationInfo info = decode_relocation_info(r.info, elf.is64, machine, big_endian);
    const unsigned width = absolute_width(machine, info.type);
    // The offset is compared first so that the subtraction can't wrap below zero.
    if (width == 0 || r.offset > bytes.size() || bytes.size() - r.offset < width) continue;
    const std::vector<ElfSymbol>& symbols = relocations.symbols->symbols;
    const uint64_t symbol = info.sym < symbols.size() ? symbols[info.sym].value : 0;
    // REL entries keep the addend in the bytes about to be overwritten, so it is read before the
    // write. Sums wrap: a 4-byte addend 0xfffffffc (-4) plus symbol value 0x10 is 0x10000000c,
    // stored as 0xc.
    const uint64_t addend = relocations.kind == RelocationKind::Rela
                                ? static_cast<uint64_t>(r.addend)
                                : read_word(bytes, r.offset, width, big_endian);
    write_word(bytes, r.offset, width, big_endian, symbol + addend);
  }
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> relocated_section_bytes(const ElfView& elf, uint64_t index) {
  if (elf.header.type != ET_REL || index >= elf.sections.size() || !has_absolute_types(elf.header.machine)) {
    return std::nullopt;
  }
  const ElfSectionHeader& target = elf.sections[index];
  auto original = elf.file.bytes(target.offset, target.size);
  if (!original) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes;
  for (const ElfSectionHeader& section : elf.sections) {
    auto kind = relocation_kind(section.type);
    if (!kind || *kind == RelocationKind::Relr || section.info != index) continue;
    // Copied only at the first match, so a section nothing patches returns no value.
    if (!bytes) bytes.emplace(original->begin(), original->end());
    apply(elf, relocation_section(elf, section), *bytes);
  }
  return bytes;
}

}  // namespace tessel
