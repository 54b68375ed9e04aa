// The parsed form of an ELF file that the ELF tree reads. 32-bit and 64-bit files
// share these types; narrower fields are widened without sign extension.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "elf/read/constants.hpp"

namespace tessel {

struct ElfHeader {
  std::array<uint8_t, 16> ident{};
  uint16_t type = 0;
  uint16_t machine = 0;
  uint64_t entry = 0;
  uint64_t phoff = 0;
  uint64_t shoff = 0;
  uint32_t flags = 0;
  uint16_t ehsize = 0;
  uint16_t phentsize = 0;
  uint16_t phnum = 0;
  uint16_t shentsize = 0;
  uint16_t shnum = 0;
  uint16_t shstrndx = 0;
};

struct ElfProgramHeader {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t vaddr = 0;
  uint64_t paddr = 0;
  uint64_t filesz = 0;
  uint64_t memsz = 0;
  uint64_t align = 0;
};

struct ElfSectionHeader {
  uint32_t name = 0;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t addr = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t addralign = 0;
  uint64_t entsize = 0;
};

struct ElfSymbol {
  uint32_t name = 0;
  uint8_t info = 0;
  uint8_t other = 0;
  uint16_t shndx = 0;
  uint64_t value = 0;
  uint64_t size = 0;
};

// A symbol table with the string table its section links to (absent when it has none).
struct ElfSymbolTable {
  std::vector<ElfSymbol> symbols;
  std::optional<StringTable> strings;
};

struct ElfView {
  bool is64 = false;
  // The whole file, read in the file's byte order (EI_DATA 1 is little endian, anything else big).
  ByteReader file;
  ElfHeader header;
  std::vector<ElfProgramHeader> program_headers;
  // Every section header in file order, index 0 included.
  std::vector<ElfSectionHeader> sections;
  std::optional<StringTable> section_names;
  std::optional<ElfSymbolTable> symtab;
  std::optional<ElfSymbolTable> dynsym;
  // Why a table could not be read; that table is then empty and the other still read.
  std::optional<Error> program_headers_error;
  // Also set when the section names or a symbol table the sections point to cannot be read.
  std::optional<Error> section_headers_error;
};

// Parses `data` as an ELF file of the given class. Only a header that cannot be read
// fails the parse; a table that cannot be read is left empty with its error in the view.
// Table alignment is never checked, and the extended numbering (counts and e_shstrndx
// kept in section header 0) is followed.
Result<ElfView> parse_elf(Bytes data, bool is64);

// The string at `offset` of a string table: up to the first NUL inside the table.
// Nothing when the table is absent, the offset lies outside it or no NUL follows.
std::optional<Bytes> elf_string(const std::optional<StringTable>& table, uint64_t offset);

// The header of the first section named `name`; nothing when none is.
std::optional<ElfSectionHeader> elf_section_named(const ElfView& elf, std::string_view name);

// The bytes at [address, address + size) of the program's memory: inside the file bytes
// of one PT_LOAD segment, or of one allocated section of a file without program headers.
// Nothing when no segment (section) holds them all.
std::optional<Bytes> elf_bytes_at_address(const ElfView& elf, uint64_t address, uint64_t size);

}  // namespace tessel
