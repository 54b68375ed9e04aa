/*
 * Turns the bytes of an ELF file into an ElfView and answers lookups on that view by string
 * offset, section name or memory address. parse_elf picks the record sizes of the class, reads the
 * file header, then the sections with their names and symbol tables, and the program headers last,
 * because a count too large for e_phnum is kept in section header 0. The stages share the one view
 * and build on what earlier ones stored in it. A failure in the file header ends the parse; one in
 * a later stage is kept in the view beside the emptied tables.
 */
#include "elf/read/view.hpp"

namespace tessel {
namespace {

// An e_phnum of this value says that the count did not fit in 16 bits and stands in sh_info of
// section header 0.
constexpr uint16_t PN_XNUM = 0xffff;

// Sizes in bytes of the records as the file stores them for one class. For program and section
// headers they are the smallest entry size accepted; for symbols they are also the distance
// between records.
struct Layout {
  uint64_t header_size;
  uint64_t program_header_size;
  uint64_t section_header_size;
  uint64_t symbol_size;
};

Layout layout_of(bool is64) {
  return is64 ? Layout{64, 56, 64, 24} : Layout{52, 32, 40, 16};
}

std::optional<ElfHeader> read_header(const ByteReader& file, bool is64) {
  Cursor c(file, 0);
  ElfHeader h;
  Bytes ident = c.bytes(16);
  // Checked before the copy, which needs all 16 bytes; the fields after it are checked together at
  // the end.
  if (!c.ok()) return std::nullopt;
  std::copy(ident.begin(), ident.end(), h.ident.begin());
  h.type = c.u16();
  h.machine = c.u16();
  c.u32();  // e_version
  h.entry = c.word(is64);
  h.phoff = c.word(is64);
  h.shoff = c.word(is64);
  h.flags = c.u32();
  h.ehsize = c.u16();
  h.phentsize = c.u16();
  h.phnum = c.u16();
  h.shentsize = c.u16();
  h.shnum = c.u16();
  h.shstrndx = c.u16();
  if (!c.ok()) return std::nullopt;
  return h;
}

ElfProgramHeader read_program_header(Cursor& c, bool is64) {
  ElfProgramHeader p;
  p.type = c.u32();
  // p_flags stands second in a 64-bit record but second to last in a 32-bit one, so each class
  // needs its own order of reads.
  if (is64) {
    p.flags = c.u32();
    p.offset = c.u64();
    p.vaddr = c.u64();
    p.paddr = c.u64();
    p.filesz = c.u64();
    p.memsz = c.u64();
    p.align = c.u64();
  } else {
    p.offset = c.u32();
    p.vaddr = c.u32();
    p.paddr = c.u32();
    p.filesz = c.u32();
    p.memsz = c.u32();
    p.flags = c.u32();
    p.align = c.u32();
  }
  return p;
}

ElfSectionHeader read_section_header(Cursor& c, bool is64) {
  ElfSectionHeader s;
  s.name = c.u32();
  s.type = c.u32();
  s.flags = c.word(is64);
  s.addr = c.word(is64);
  s.offset = c.word(is64);
  s.size = c.word(is64);
  s.link = c.u32();
  s.info = c.u32();
  s.addralign = c.word(is64);
  s.entsize = c.word(is64);
  return s;
}

ElfSymbol read_symbol(Cursor& c, bool is64) {
  ElfSymbol s;
  s.name = c.u32();
  // The 64-bit record has its three small fields ahead of the value and size: 4 + 1 + 1 + 2 + 8 +
  // 8 = 24 bytes. The 32-bit one has them last: 4 + 4 + 4 + 1 + 1 + 2 = 16 bytes. Both sums match
  // layout_of.
  if (is64) {
    s.info = c.u8();
    s.other = c.u8();
    s.shndx = c.u16();
    s.value = c.u64();
    s.size = c.u64();
  } else {
    s.value = c.u32();
    s.size = c.u32();
    s.info = c.u8();
    s.other = c.u8();
    s.shndx = c.u16();
  }
  return s;
}

// The table of `count` records of `entry_size` bytes at `offset`, when it lies inside the file.
bool table_fits(const ByteReader& file, uint64_t offset, uint64_t count, uint64_t entry_size) {
  // Divides rather than multiplies, so that the product below cannot wrap around to a small size
  // that seems to fit. With 64-byte entries, a count above 2^58 - 1 is refused here.
  if (entry_size != 0 && count > UINT64_MAX / entry_size) return false;
  return file.contains(offset, count * entry_size);
}

Result<> read_sections(ElfView& elf, const Layout& layout) {
  const ElfHeader& h = elf.header;
  // An e_shoff of 0 means the file has no section headers, which is no error: the sections stay
  // empty.
  if (h.shoff == 0) return {};
  // A larger entry size is accepted and used as the distance between headers, with the extra bytes
  // of each entry skipped.
  if (h.shentsize < layout.section_header_size) return format_error("Invalid ELF section header entry size");
  Cursor first(elf.file, h.shoff);
  // Header 0 is read ahead of the others because an e_shnum of 0 means that the count is in its
  // sh_size: with e_shnum 0 and sh_size 70000, the loop reads 70000 headers.
  ElfSectionHeader zero = read_section_header(first, elf.is64);
  if (!first.ok()) return format_error("Invalid ELF section header offset or size", h.shoff);
  uint64_t count = h.shnum != 0 ? h.shnum : zero.size;
  if (!table_fits(elf.file, h.shoff, count, h.shentsize)) {
    return format_error("Invalid ELF section header offset/size/alignment");
  }
  // The fit check has bounded the count by the file's size, so a count the file has no room for
  // never reaches this allocation.
  elf.sections.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    Cursor c(elf.file, h.shoff + i * h.shentsize);
    elf.sections.push_back(read_section_header(c, elf.is64));
  }
  return {};
}

Result<> read_program_headers(ElfView& elf, const Layout& layout) {
  const ElfHeader& h = elf.header;
  uint64_t count = h.phnum;
  if (h.phnum == PN_XNUM) {
    // The sections are also empty when reading them failed, since read_section_table clears them;
    // such a file gets this error on top of the one for its sections.
    if (elf.sections.empty()) return format_error("Missing ELF section headers for e_phnum overflow");
    count = elf.sections[0].info;
  }
  // Tested before the entry size, so a file without program headers may have any e_phentsize, 0
  // included.
  if (count == 0) return {};
  if (h.phentsize < layout.program_header_size) return format_error("Invalid ELF program header entry size");
  if (!table_fits(elf.file, h.phoff, count, h.phentsize)) {
    return format_error("Invalid ELF program header size or alignment");
  }
  elf.program_headers.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    Cursor c(elf.file, h.phoff + i * h.phentsize);
    elf.program_headers.push_back(read_program_header(c, elf.is64));
  }
  return {};
}

// Nothing when the section's range does not lie inside the file. The section's type is not looked
// at here; read_symbol_table checks it before calling.
std::optional<StringTable> string_table(const ByteReader& file, const ElfSectionHeader& section) {
  auto bytes = file.bytes(section.offset, section.size);
  if (!bytes) return std::nullopt;
  return StringTable(*bytes);
}

// The section-name table is left out when it does not lie inside the file; each
// section whose name cannot be read then reports that on its own.
Result<> read_section_names(ElfView& elf) {
  uint64_t index = elf.header.shstrndx;
  // An index that does not fit in e_shstrndx is marked by SHN_XINDEX and kept in sh_link of
  // section header 0.
  if (index == SHN_XINDEX) {
    if (elf.sections.empty()) return format_error("Missing ELF e_shstrndx");
    index = elf.sections[0].link;
  }
  // Index 0 means that the file has no section-name table; the sections then go unnamed without an
  // error.
  if (index == 0 || elf.sections.empty()) return {};
  if (index >= elf.sections.size()) return format_error("Invalid ELF e_shstrndx");
  elf.section_names = string_table(elf.file, elf.sections[index]);
  return {};
}

Result<ElfSymbolTable> read_symbol_table(const ElfView& elf, const ElfSectionHeader& section, const Layout& layout) {
  if (!elf.file.contains(section.offset, section.size)) return format_error("Invalid ELF symbol table data", section.offset);
  ElfSymbolTable table;
  // Counts by the record size of the class, without consulting sh_entsize. A remainder shorter
  // than a record is dropped: 100 bytes of 64-bit symbols give 4 symbols and leave 4 bytes.
  uint64_t count = section.size / layout.symbol_size;
  table.symbols.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    Cursor c(elf.file, section.offset + i * layout.symbol_size);
    table.symbols.push_back(read_symbol(c, elf.is64));
  }
  // A link of 0 names no string table: the symbols are kept and `strings` stays absent, so their
  // names cannot be looked up.
  if (section.link == 0) return table;
  if (section.link >= elf.sections.size()) return format_error("Invalid ELF section index");
  const ElfSectionHeader& strings = elf.sections[section.link];
  if (strings.type != SHT_STRTAB) return format_error("Invalid ELF string section type");
  table.strings = string_table(elf.file, strings);
  if (!table.strings) return format_error("Invalid ELF symbol table data", strings.offset);
  return table;
}

// Later sections of the same type are ignored. `out` is written after a whole table has been read,
// and stays empty, with success, when the file has no section of that type.
Result<> read_first_table(const ElfView& elf, uint32_t type, const Layout& layout,
                                            std::optional<ElfSymbolTable>& out) {
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type != type) continue;
    Result<ElfSymbolTable> table = read_symbol_table(elf, section, layout);
    if (!table.ok()) return table.error();
    out = std::move(table).value();
    return {};
  }
  return {};
}

// The sections, their names and their symbol tables, or why they cannot be used; on
// failure the view holds no sections, so nothing reads through a broken table.
std::optional<Error> read_section_table(ElfView& elf, const Layout& layout) {
  Result<> read = read_sections(elf, layout);
  if (read.ok()) read = read_section_names(elf);
  // Each step runs only while the earlier ones succeeded, so the error returned is the first one
  // met. The symbol tables come after the sections because sh_link is an index into them.
  for (auto [type, table] : {std::pair{SHT_SYMTAB, &elf.symtab}, std::pair{SHT_DYNSYM, &elf.dynsym}}) {
    if (read.ok()) read = read_first_table(elf, type, layout, *table);
  }
  if (read.ok()) return std::nullopt;
  elf.sections.clear();
  elf.section_names.reset();
  elf.symtab.reset();
  elf.dynsym.reset();
  return read.error();
}

}  // namespace

Result<ElfView> parse_elf(Bytes data, bool is64) {
  const Layout layout = layout_of(is64);
  if (data.size() < layout.header_size) return format_error("Invalid ELF header size or alignment");
  // Byte 4 (EI_CLASS) is 1 for 32-bit and 2 for 64-bit files and must agree with the class the
  // caller chose. The size check above has to come first, as it makes bytes 4 and 5 present.
  if (data[4] != (is64 ? 2 : 1)) return format_error("Unsupported ELF header");
  ElfView elf;
  elf.is64 = is64;
  elf.file = ByteReader(data, data[5] != 1);
  auto header = read_header(elf.file, is64);
  if (!header) return format_error("Invalid ELF header size or alignment");
  elf.header = *header;
  elf.section_headers_error = read_section_table(elf, layout);
  Result<> program_headers = read_program_headers(elf, layout);
  if (!program_headers.ok()) {
    elf.program_headers_error = program_headers.error();
    elf.program_headers.clear();
  }
  return elf;
}

std::optional<Bytes> elf_string(const std::optional<StringTable>& table, uint64_t offset) {
  if (!table) return std::nullopt;
  return table->at(offset);
}

// A section whose name cannot be read is passed over. The header is returned as a copy.
std::optional<ElfSectionHeader> elf_section_named(const ElfView& elf, std::string_view name) {
  for (const ElfSectionHeader& section : elf.sections) {
    auto section_name = elf_string(elf.section_names, section.name);
    if (section_name && as_text(*section_name) == name) return section;
  }
  return std::nullopt;
}

std::optional<Bytes> elf_bytes_at_address(const ElfView& elf, uint64_t address, uint64_t size) {
  const auto inside = [&](uint64_t start, uint64_t length, uint64_t offset) -> std::optional<Bytes> {
    // Compares by subtraction, because start + length or address + size could wrap. For a range at
    // 0x1000 of length 0x200, address 0x1180 lies 0x180 in and leaves 0x80 bytes: a size of 0x80
    // fits and 0x81 does not.
    if (address < start || address - start > length || size > length - (address - start)) return std::nullopt;
    return elf.file.bytes(offset + (address - start), size);
  };
  for (const ElfProgramHeader& header : elf.program_headers) {
    if (header.type != PT_LOAD) continue;
    // Uses p_filesz, not p_memsz: memory past the file bytes, such as .bss, has nothing in the
    // file to return.
    if (auto bytes = inside(header.vaddr, header.filesz, header.offset)) return bytes;
  }
  // Sections stand in only when the view holds no program headers, as for a relocatable object.
  // When there are some, a miss among the segments is final.
  if (!elf.program_headers.empty()) return std::nullopt;
  for (const ElfSectionHeader& section : elf.sections) {
    // A SHT_NOBITS section takes up memory but no file bytes, so its offset leads to no contents
    // of its own.
    if (!(section.flags & SHF_ALLOC) || section.type == SHT_NOBITS) continue;
    if (auto bytes = inside(section.addr, section.size, section.offset)) return bytes;
  }
  return std::nullopt;
}

}  // namespace tessel
