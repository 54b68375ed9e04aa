#include "elf/read/riscv_attributes.hpp"

namespace tessel {
namespace {

constexpr uint32_t SHT_RISCV_ATTRIBUTES_TYPE = 0x70000003;
constexpr uint8_t ATTRIBUTES_FORMAT_VERSION = 'A';
constexpr uint8_t TAG_FILE = 1;
constexpr uint64_t TAG_RISCV_ARCH = 5;
// The header of a subsection (its length and vendor name) and of a tag's group (its
// tag byte and length).
constexpr uint64_t LENGTH_SIZE = 4;
constexpr uint64_t GROUP_HEADER_SIZE = 5;

// The arch string among a file group's attributes: tags with an odd number hold a
// NUL-terminated string, the others a ULEB128 number.
std::optional<std::string_view> arch_in_attributes(ByteReader attributes) {
  Cursor cursor(attributes, 0);
  while (cursor.ok() && cursor.offset() < attributes.size()) {
    const uint64_t tag = cursor.uleb128();
    if (!cursor.ok()) break;
    if (tag % 2 == 0) {
      cursor.uleb128();
      continue;
    }
    auto text = attributes.c_string(cursor.offset());
    if (!text) break;
    if (tag == TAG_RISCV_ARCH) return as_text(*text);
    cursor.seek(cursor.offset() + text->size() + 1);
  }
  return std::nullopt;
}

// The arch string in the "riscv" vendor's subsection, whose groups follow its name.
std::optional<std::string_view> arch_in_subsection(ByteReader subsection) {
  auto vendor = subsection.c_string(LENGTH_SIZE);
  if (!vendor || as_text(*vendor) != "riscv") return std::nullopt;
  uint64_t at = LENGTH_SIZE + vendor->size() + 1;
  while (at + GROUP_HEADER_SIZE <= subsection.size()) {
    const auto tag = subsection.u8(at);
    const auto length = subsection.u32(at + 1);
    if (!tag || !length || *length < GROUP_HEADER_SIZE) break;
    auto group = subsection.sub(at, *length);
    if (!group) break;
    if (*tag == TAG_FILE) {
      if (auto arch = arch_in_attributes(*group->sub(GROUP_HEADER_SIZE, *length - GROUP_HEADER_SIZE))) return arch;
    }
    at += *length;
  }
  return std::nullopt;
}

std::optional<std::string_view> arch_in_section(ByteReader section) {
  if (section.u8(0) != ATTRIBUTES_FORMAT_VERSION) return std::nullopt;
  uint64_t at = 1;
  while (at + LENGTH_SIZE <= section.size()) {
    const auto length = section.u32(at);
    if (!length || *length < LENGTH_SIZE) break;
    auto subsection = section.sub(at, *length);
    if (!subsection) break;
    if (auto arch = arch_in_subsection(*subsection)) return arch;
    at += *length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> riscv_arch_attribute(const ElfView& elf) {
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type != SHT_RISCV_ATTRIBUTES_TYPE) continue;
    auto bytes = elf.file.sub(section.offset, section.size);
    if (!bytes) continue;
    if (auto arch = arch_in_section(*bytes)) return arch;
  }
  return std::nullopt;
}

}  // namespace tessel
