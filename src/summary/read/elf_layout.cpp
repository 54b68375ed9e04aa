#include "summary/read/elf_layout.hpp"

namespace tessel {
namespace {

// GNU types the tree does not name but the mapping treats as allocated-only.
constexpr uint32_t PT_GNU_SFRAME_TYPE = 0x6474e554;
constexpr uint32_t PT_GNU_MBIND_LO_TYPE = 0x6474e555;
constexpr uint32_t PT_GNU_MBIND_HI_TYPE = PT_GNU_MBIND_LO_TYPE + 4095;

bool is_tls(const ElfSectionHeader& section) { return (section.flags & SHF_TLS) != 0; }
bool is_alloc(const ElfSectionHeader& section) { return (section.flags & SHF_ALLOC) != 0; }
bool is_nobits(const ElfSectionHeader& section) { return section.type == SHT_NOBITS; }

bool is_tbss_outside_tls(const ElfSectionHeader& section, const ElfProgramHeader& segment) {
  return is_tls(section) && is_nobits(section) && segment.type != PT_TLS;
}

// Segments that only allocated sections can be in.
bool holds_only_allocated(uint32_t type) {
  return type == PT_LOAD || type == PT_DYNAMIC || type == PT_GNU_EH_FRAME || type == PT_GNU_STACK ||
         type == PT_GNU_RELRO || type == PT_GNU_SFRAME_TYPE ||
         (type >= PT_GNU_MBIND_LO_TYPE && type <= PT_GNU_MBIND_HI_TYPE);
}

bool tls_kind_matches(const ElfSectionHeader& section, const ElfProgramHeader& segment) {
  if (is_tls(section)) return segment.type == PT_TLS || segment.type == PT_GNU_RELRO || segment.type == PT_LOAD;
  return segment.type != PT_TLS && segment.type != PT_PHDR;
}

uint64_t size_in_segment(const ElfSectionHeader& section, const ElfProgramHeader& segment) {
  return is_tbss_outside_tls(section, segment) ? 0 : section.size;
}

// `start` to `start + size` inside `base` to `base + length`, the first byte strictly
// so. Unsigned arithmetic wraps as readelf's does: an empty range passes the strict test.
bool range_inside(uint64_t start, uint64_t size, uint64_t base, uint64_t length) {
  return start >= base && start - base <= length - 1 && start - base + size <= length;
}

bool file_bytes_inside(const ElfSectionHeader& section, const ElfProgramHeader& segment) {
  return is_nobits(section) ||
         range_inside(section.offset, size_in_segment(section, segment), segment.offset, segment.filesz);
}

bool addresses_inside(const ElfSectionHeader& section, const ElfProgramHeader& segment) {
  return !is_alloc(section) ||
         range_inside(section.addr, size_in_segment(section, segment), segment.vaddr, segment.memsz);
}

// An empty section at the very start or end of a PT_DYNAMIC or PT_NOTE segment is not in it.
bool empty_section_placed(const ElfSectionHeader& section, const ElfProgramHeader& segment) {
  if ((segment.type != PT_DYNAMIC && segment.type != PT_NOTE) || section.size != 0 || segment.memsz == 0) return true;
  const bool file_inside = is_nobits(section) ||
                           (section.offset > segment.offset && section.offset - segment.offset < segment.filesz);
  const bool address_inside = !is_alloc(section) ||
                              (section.addr > segment.vaddr && section.addr - segment.vaddr < segment.memsz);
  return file_inside && address_inside;
}

}  // namespace

bool elf_section_in_segment(const ElfSectionHeader& section, const ElfProgramHeader& segment) {
  if (is_tbss_outside_tls(section, segment)) return false;
  if (!tls_kind_matches(section, segment)) return false;
  if (!is_alloc(section) && holds_only_allocated(segment.type)) return false;
  return file_bytes_inside(section, segment) && addresses_inside(section, segment) &&
         empty_section_placed(section, segment);
}

std::vector<uint64_t> elf_segment_sections(const ElfView& elf, const ElfProgramHeader& segment) {
  std::vector<uint64_t> indexes;
  for (uint64_t i = 1; i < elf.sections.size(); ++i) {
    if (elf_section_in_segment(elf.sections[i], segment)) indexes.push_back(i);
  }
  return indexes;
}

}  // namespace tessel
