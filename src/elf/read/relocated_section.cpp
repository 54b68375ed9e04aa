#include "elf/read/relocated_section.hpp"

#include <optional>

#include "elf/read/relocations.hpp"

namespace tessel {
namespace {

struct DataRelocation {
  uint8_t size;
  bool pc_relative;
  // ARM's 31-bit place-relative offset, whose top bit belongs to the word.
  bool prel31 = false;
};

// The data relocations of the machines whose compilers write call frame tables with
// relocations, by r_type.
std::optional<DataRelocation> data_relocation(uint16_t machine, uint32_t type) {
  switch (machine) {
    case EM_X86_64:
      if (type == 1) return DataRelocation{8, false};   // R_X86_64_64
      if (type == 2) return DataRelocation{4, true};    // R_X86_64_PC32
      if (type == 10) return DataRelocation{4, false};  // R_X86_64_32
      if (type == 11) return DataRelocation{4, false};  // R_X86_64_32S
      if (type == 24) return DataRelocation{8, true};   // R_X86_64_PC64
      break;
    case EM_386:
      if (type == 1) return DataRelocation{4, false};  // R_386_32
      if (type == 2) return DataRelocation{4, true};   // R_386_PC32
      break;
    case EM_AARCH64:
      if (type == 257) return DataRelocation{8, false};  // R_AARCH64_ABS64
      if (type == 258) return DataRelocation{4, false};  // R_AARCH64_ABS32
      if (type == 260) return DataRelocation{8, true};   // R_AARCH64_PREL64
      if (type == 261) return DataRelocation{4, true};   // R_AARCH64_PREL32
      break;
    case EM_ARM:
      if (type == 2) return DataRelocation{4, false};  // R_ARM_ABS32
      if (type == 3) return DataRelocation{4, true};   // R_ARM_REL32
      if (type == 42) return DataRelocation{4, true, true};  // R_ARM_PREL31
      break;
    case EM_PPC64:
      if (type == 38) return DataRelocation{8, false};  // R_PPC64_ADDR64
      if (type == 1) return DataRelocation{4, false};   // R_PPC64_ADDR32
      if (type == 26) return DataRelocation{4, true};   // R_PPC64_REL32
      break;
    case EM_S390:
      if (type == 22) return DataRelocation{8, false};  // R_390_64
      if (type == 4) return DataRelocation{4, false};   // R_390_32
      if (type == 5) return DataRelocation{4, true};    // R_390_PC32
      break;
  }
  return std::nullopt;
}

uint64_t read_field(const std::vector<uint8_t>& bytes, uint64_t offset, uint8_t size, bool big_endian) {
  const ByteReader reader(Bytes(bytes), big_endian);
  return size == 8 ? reader.u64(offset).value_or(0) : reader.u32(offset).value_or(0);
}

void write_field(std::vector<uint8_t>& bytes, uint64_t offset, uint8_t size, bool big_endian, uint64_t value) {
  for (uint8_t i = 0; i < size; ++i) {
    const unsigned shift = big_endian ? (size - 1 - i) * 8 : i * 8;
    bytes[offset + i] = static_cast<uint8_t>(value >> shift);
  }
}

void apply_relocations(const ElfView& elf, const ElfSectionHeader& relocations_header, std::vector<uint8_t>& bytes) {
  const ElfRelocationSection relocations = relocation_section(elf, relocations_header);
  if (relocations.error || relocations.packed || !relocations.symbols) return;
  const bool big_endian = elf.file.big_endian();
  for (uint64_t i = 0; i < relocations.count; ++i) {
    const ElfRelocation relocation = read_relocation(relocations, i, elf.is64);
    const RelocationInfo info = decode_relocation_info(relocation.info, elf.is64, elf.header.machine, big_endian);
    const std::optional<DataRelocation> kind = data_relocation(elf.header.machine, info.type);
    if (!kind || info.sym >= relocations.symbols->symbols.size()) continue;
    if (relocation.offset > bytes.size() || bytes.size() - relocation.offset < kind->size) continue;
    // REL entries keep their addend in the field.
    const uint64_t field = read_field(bytes, relocation.offset, kind->size, big_endian);
    uint64_t addend = relocations.kind == RelocationKind::Rela ? static_cast<uint64_t>(relocation.addend) : field;
    if (kind->prel31 && relocations.kind != RelocationKind::Rela) {
      addend = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(field) << 1) >> 1));
    }
    uint64_t value = relocations.symbols->symbols[info.sym].value + addend;
    if (kind->pc_relative) value -= relocation.offset;
    if (kind->prel31) value = (value & 0x7fffffff) | (field & 0x80000000);
    write_field(bytes, relocation.offset, kind->size, big_endian, value);
  }
}

}  // namespace

bool apply_data_relocations(const ElfView& elf, uint64_t index, std::vector<uint8_t>& bytes) {
  if (elf.header.type != ET_REL) return false;
  bool applied = false;
  for (const ElfSectionHeader& relocations : elf.sections) {
    const std::optional<RelocationKind> kind = relocation_kind(relocations.type);
    if (kind && *kind != RelocationKind::Relr && !is_android_packed(relocations.type) && relocations.info == index) {
      apply_relocations(elf, relocations, bytes);
      applied = true;
    }
  }
  return applied;
}

std::vector<uint8_t> relocated_section_bytes(const ElfView& elf, uint64_t index) {
  const ElfSectionHeader& section = elf.sections[index];
  if (section.type == SHT_NOBITS) return {};
  const std::optional<Bytes> own = elf.file.bytes(section.offset, section.size);
  if (!own) return {};
  std::vector<uint8_t> bytes(own->begin(), own->end());
  apply_data_relocations(elf, index, bytes);
  return bytes;
}

}  // namespace tessel
