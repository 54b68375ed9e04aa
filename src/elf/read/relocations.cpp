#include "elf/read/relocations.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

// ElfView decodes the first table of each symbol table type; a relocation section's
// symbols are found only there.
bool is_first_of_type(const ElfView& elf, uint64_t index) {
  const uint32_t type = elf.sections[index].type;
  for (uint64_t i = 0; i < index; ++i) {
    if (elf.sections[i].type == type) return false;
  }
  return true;
}

// Points `out.symbols` at the table sh_link names, or says why it cannot.
void link_symbols(const ElfView& elf, const ElfSectionHeader& section, ElfRelocationSection& out) {
  if (section.link == 0) return;
  const std::string link = "sh_link " + dec(section.link);
  if (section.link >= elf.sections.size()) {
    out.symbols_error = format_error(link + " is not a section");
    return;
  }
  const uint32_t type = elf.sections[section.link].type;
  const std::optional<ElfSymbolTable>* table = type == SHT_SYMTAB   ? &elf.symtab
                                               : type == SHT_DYNSYM ? &elf.dynsym
                                                                    : nullptr;
  if (table == nullptr) {
    out.symbols_error = format_error(link + " is not a symbol table");
  } else if (!is_first_of_type(elf, section.link) || !*table) {
    out.symbols_error = format_error(link + " is a symbol table that is not decoded");
  } else {
    out.symbols = &**table;
  }
}

}  // namespace

std::optional<RelocationKind> relocation_kind(uint32_t section_type) {
  switch (section_type) {
    case SHT_REL: return RelocationKind::Rel;
    case SHT_RELA: return RelocationKind::Rela;
    case SHT_RELR: return RelocationKind::Relr;
  }
  return std::nullopt;
}

uint64_t relocation_entry_size(RelocationKind kind, bool is64) {
  const uint64_t word = is64 ? 8 : 4;
  switch (kind) {
    case RelocationKind::Rel: return 2 * word;
    case RelocationKind::Rela: return 3 * word;
    case RelocationKind::Relr: return word;
  }
  return word;
}

ElfRelocationSection relocation_section(const ElfView& elf, const ElfSectionHeader& section) {
  ElfRelocationSection out;
  out.kind = relocation_kind(section.type).value_or(RelocationKind::Rel);
  const uint64_t entry_size = relocation_entry_size(out.kind, elf.is64);
  if (section.entsize != entry_size) {
    out.error = format_error("sh_entsize " + dec(section.entsize) + " is not the entry size " + dec(entry_size));
    return out;
  }
  auto bytes = elf.file.sub(section.offset, section.size);
  if (!bytes) {
    out.error = format_error("the section lies outside the file", section.offset);
    return out;
  }
  out.bytes = *bytes;
  out.count = section.size / entry_size;
  out.trailing = section.size % entry_size;
  if (out.kind != RelocationKind::Relr) link_symbols(elf, section, out);
  return out;
}

ElfRelocation read_relocation(const ElfRelocationSection& section, uint64_t index, bool is64) {
  const bool rela = section.kind == RelocationKind::Rela;
  Cursor c(section.bytes, index * relocation_entry_size(section.kind, is64));
  ElfRelocation r;
  r.offset = c.word(is64);
  r.info = c.word(is64);
  if (rela) r.addend = is64 ? static_cast<int64_t>(c.u64()) : static_cast<int32_t>(c.u32());
  return r;
}

RelocationInfo decode_relocation_info(uint64_t info, bool is64, uint16_t machine, bool big_endian) {
  RelocationInfo r;
  if (!is64) {
    r.sym = static_cast<uint32_t>(info >> 8);
    r.type = static_cast<uint32_t>(info & 0xff);
    return r;
  }
  if (machine != EM_MIPS) {
    r.sym = static_cast<uint32_t>(info >> 32);
    r.type = static_cast<uint32_t>(info);
    return r;
  }
  // r_sym (4 bytes), then r_ssym, r_type3, r_type2, r_type (1 byte each) in file order;
  // read as one little-endian word, r_sym is its low half and r_type its top byte.
  const uint64_t ordered = big_endian ? info : ((info & UINT32_MAX) << 32) | __builtin_bswap32(info >> 32);
  r.three_types = true;
  r.sym = static_cast<uint32_t>(ordered >> 32);
  r.ssym = static_cast<uint8_t>(ordered >> 24);
  r.type3 = static_cast<uint8_t>(ordered >> 16);
  r.type2 = static_cast<uint8_t>(ordered >> 8);
  r.type = static_cast<uint8_t>(ordered);
  return r;
}

}  // namespace tessel
