// The parsed form of a thin Mach-O file. 32-bit and 64-bit files share these
// types; narrower fields are widened without sign extension.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "reader/macho_constants.hpp"

namespace tessel {


// One load command. `bytes` covers its cmdsize bytes and reads in the file's byte order.
struct LoadCommandRef {
  uint32_t cmd = 0;
  uint32_t cmdsize = 0;
  uint64_t offset = 0;  // of the command in the file
  ByteReader bytes;
};

// The load commands of a file. `commands` holds those read before the walk had to
// stop; `error` tells why it stopped or why the table could not be read at all.
struct LoadCommandTable {
  bool table_fits = true;
  std::vector<LoadCommandRef> commands;
  std::optional<std::string> error;
};

using Name16 = std::array<uint8_t, 16>;

struct MachoHeader {
  uint32_t magic = 0;  // the first four bytes read big-endian, whatever the byte order
  uint32_t cputype = 0;
  uint32_t cpusubtype = 0;
  uint32_t filetype = 0;
  uint32_t ncmds = 0;
  uint32_t sizeofcmds = 0;
  uint32_t flags = 0;
  uint32_t reserved = 0;  // 64-bit files only
};

struct MachoSegment {
  Name16 segname{};
  uint64_t vmaddr = 0;
  uint64_t vmsize = 0;
  uint64_t fileoff = 0;
  uint64_t filesize = 0;
  uint32_t maxprot = 0;
  uint32_t initprot = 0;
  uint32_t nsects = 0;
  uint32_t flags = 0;
};

struct MachoSection {
  Name16 sectname{};
  Name16 segname{};
  uint64_t addr = 0;
  uint64_t size = 0;
  uint32_t offset = 0;
  uint32_t align = 0;
  uint32_t reloff = 0;
  uint32_t nreloc = 0;
  uint32_t flags = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint32_t reserved3 = 0;  // 64-bit files only
};

struct MachoSymbol {
  uint32_t n_strx = 0;
  uint8_t n_type = 0;
  uint8_t n_sect = 0;
  uint16_t n_desc = 0;
  uint64_t n_value = 0;
};

struct MachoView {
  bool is64 = false;
  // The whole file, read in its own byte order: big_endian() is set exactly when
  // the file's fields have to be byte-swapped on a little-endian reading.
  ByteReader file;
  MachoHeader header;
  // The one walk of the load command table; every later step uses this list.
  LoadCommandTable load_commands;
  std::vector<MachoSegment> segments;
  std::vector<MachoSection> sections;
  // The first symbol table; the string range is not checked against the file.
  std::vector<MachoSymbol> symbols;
  ByteRange strings;

  uint64_t header_size() const { return is64 ? MACH_HEADER_SIZE_64 : MACH_HEADER_SIZE_32; }
};

// The bytes of a 16-byte name field up to its first NUL; all 16 when there is none.
Bytes name16_bytes(const Name16& field);

// Parses `data` as a whole thin Mach-O file.
Result<MachoView> parse_macho(Bytes data, bool is64);

}  // namespace tessel
