// The parsed form of a thin Mach-O file. 32-bit and 64-bit files share these
// types; narrower fields are widened without sign extension.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "macho/read/constants.hpp"

namespace tessel {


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
  // False for a zero-fill section and for one at offset 0 that its segment's file range
  // does not start with (the __TEXT and __DATA sections of a dSYM companion, whose
  // segments keep few or no bytes): such a section has no bytes in the file.
  bool has_file_data = true;
};

struct MachoSymbol {
  uint32_t n_strx = 0;
  uint8_t n_type = 0;
  uint8_t n_sect = 0;
  uint16_t n_desc = 0;
  uint64_t n_value = 0;
};

// ---- Load command records: the fixed fields of each kind the tree shows ----

// A command shorter than the fixed part of its kind (with a segment's sections); none
// of its fields are read.
struct TooShortCommand {
  uint64_t needed = 0;  // the bytes its fixed part needs
};

struct SymtabCommand {
  uint32_t symoff = 0;
  uint32_t nsyms = 0;
  uint32_t stroff = 0;
  uint32_t strsize = 0;
};

struct DysymtabCommand {
  uint32_t ilocalsym = 0;
  uint32_t nlocalsym = 0;
  uint32_t iextdefsym = 0;
  uint32_t nextdefsym = 0;
  uint32_t iundefsym = 0;
  uint32_t nundefsym = 0;
  uint32_t tocoff = 0;
  uint32_t ntoc = 0;
  uint32_t modtaboff = 0;
  uint32_t nmodtab = 0;
  uint32_t extrefsymoff = 0;
  uint32_t nextrefsyms = 0;
  uint32_t indirectsymoff = 0;
  uint32_t nindirectsyms = 0;
  uint32_t extreloff = 0;
  uint32_t nextrel = 0;
  uint32_t locreloff = 0;
  uint32_t nlocrel = 0;
};

struct LinkeditDataCommand {
  uint32_t dataoff = 0;
  uint32_t datasize = 0;
};

// The name of a dylib or dylinker command: its offset in the command and the bytes
// up to the first NUL inside the command; nothing when they cannot be read.
struct CommandString {
  uint32_t offset = 0;
  std::optional<Bytes> bytes;
};

struct DylibCommand {
  CommandString name;
  uint32_t timestamp = 0;
  uint32_t current_version = 0;
  uint32_t compatibility_version = 0;
};

struct DylinkerCommand {
  CommandString name;
};

struct UuidCommand {
  std::array<uint8_t, 16> uuid{};
};

struct DyldInfoCommand {
  uint32_t rebase_off = 0;
  uint32_t rebase_size = 0;
  uint32_t bind_off = 0;
  uint32_t bind_size = 0;
  uint32_t weak_bind_off = 0;
  uint32_t weak_bind_size = 0;
  uint32_t lazy_bind_off = 0;
  uint32_t lazy_bind_size = 0;
  uint32_t export_off = 0;
  uint32_t export_size = 0;
};

struct EntryPointCommand {
  uint64_t entryoff = 0;
  uint64_t stacksize = 0;
};

struct SourceVersionCommand {
  uint64_t version = 0;
};

struct BuildToolVersion {
  uint32_t tool = 0;
  uint32_t version = 0;
};

struct BuildVersionCommand {
  uint32_t platform = 0;
  uint32_t minos = 0;
  uint32_t sdk = 0;
  uint32_t ntools = 0;
  // Nothing when the ntools entries do not fit in the command.
  std::optional<std::vector<BuildToolVersion>> tools;
};

struct EncryptionInfoCommand {
  uint32_t cryptoff = 0;
  uint32_t cryptsize = 0;
  uint32_t cryptid = 0;
  std::optional<uint32_t> pad;  // LC_ENCRYPTION_INFO_64 only
};

struct NoteCommand {
  Name16 data_owner{};
  uint64_t offset = 0;
  uint64_t size = 0;
};

// A command whose one field is a string: LC_RPATH and the LC_SUB_* commands.
struct StringCommand {
  CommandString name;
};

// LC_VERSION_MIN_MACOSX, _IPHONEOS, _TVOS and _WATCHOS.
struct VersionMinCommand {
  uint32_t version = 0;
  uint32_t sdk = 0;
};

// One flavour of an LC_THREAD or LC_UNIXTHREAD: `count` 32-bit words of registers.
struct ThreadState {
  uint32_t flavor = 0;
  uint32_t count = 0;
  ByteReader registers;
};

struct ThreadCommand {
  std::vector<ThreadState> states;
  // Set when the last state's count runs past the end of the command.
  bool truncated = false;
};

// LC_LINKER_OPTION (`count` strings) and LC_IDENT (strings up to the end of the command).
struct StringListCommand {
  std::optional<uint32_t> count;
  std::vector<Bytes> strings;
  // Set when fewer NUL-terminated strings than `count` fit in the command.
  bool truncated = false;
};

struct FilesetEntryCommand {
  uint64_t vmaddr = 0;
  uint64_t fileoff = 0;
  CommandString entry_id;
  uint32_t reserved = 0;
};

// LC_ROUTINES and LC_ROUTINES_64; the 32-bit fields are widened.
struct RoutinesCommand {
  uint64_t init_address = 0;
  uint64_t init_module = 0;
  std::array<uint64_t, 6> reserved{};
};

struct PreboundDylibCommand {
  CommandString name;
  uint32_t nmodules = 0;
  uint32_t linked_modules_offset = 0;
};

struct TwolevelHintsCommand {
  uint32_t offset = 0;
  uint32_t nhints = 0;
};

// LC_IDFVMLIB and LC_LOADFVMLIB; LC_FVMFILE has no minor version.
struct FvmlibCommand {
  CommandString name;
  std::optional<uint32_t> minor_version;
  uint32_t header_addr = 0;
};

struct SymsegCommand {
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct PrebindChecksumCommand {
  uint32_t cksum = 0;
};

// LC_PREPAGE: nothing beyond cmd and cmdsize.
struct BareCommand {};

// The decoded fields of a command; monostate for kinds that are not decoded.
// LC_SEGMENT and LC_SEGMENT_64 decode into MachoSegment with their own layout.
using LoadCommandRecord =
    std::variant<std::monostate, TooShortCommand, MachoSegment, SymtabCommand, DysymtabCommand,
                 LinkeditDataCommand, DylibCommand, DylinkerCommand, UuidCommand, DyldInfoCommand,
                 EntryPointCommand, SourceVersionCommand, BuildVersionCommand, EncryptionInfoCommand,
                 NoteCommand, StringCommand, VersionMinCommand, ThreadCommand, StringListCommand,
                 FilesetEntryCommand, RoutinesCommand, PreboundDylibCommand, TwolevelHintsCommand,
                 FvmlibCommand, SymsegCommand, PrebindChecksumCommand, BareCommand>;

// One load command. `bytes` covers its cmdsize bytes and reads in the file's byte order.
struct LoadCommandRef {
  uint32_t cmd = 0;
  uint32_t cmdsize = 0;
  uint64_t offset = 0;  // of the command in the file
  ByteReader bytes;
  LoadCommandRecord record;
};

// The load commands of a file. `commands` holds those read before the walk had to
// stop; `error` tells why it stopped or why the table could not be read at all.
struct LoadCommandTable {
  bool table_fits = true;
  std::vector<LoadCommandRef> commands;
  std::optional<Error> error;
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

// Decodes the command that `bytes` holds whole, found at `offset` of the file.
LoadCommandRef read_load_command(ByteReader bytes, uint64_t offset);

// Parses `data` as a whole thin Mach-O file.
Result<MachoView> parse_macho(Bytes data, bool is64);

}  // namespace tessel
