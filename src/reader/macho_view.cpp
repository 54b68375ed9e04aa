#include "reader/macho_view.hpp"

#include <algorithm>
#include <optional>

namespace tessel {

namespace {

constexpr char HEADER_SIZE_ERROR[] = "Invalid Mach-O header size or alignment";
constexpr char HEADER_MAGIC_ERROR[] = "Unsupported Mach-O header";
constexpr char COMMAND_SIZE_ERROR[] = "Invalid Mach-O command size";
constexpr char SECTION_COUNT_ERROR[] = "Invalid Mach-O number of sections";
constexpr char SYMTAB_ERROR[] = "Invalid Mach-O symbol table offset or size";


Name16 read_name16(Cursor& cursor) {
  Name16 name{};
  Bytes bytes = cursor.bytes(name.size());
  std::copy(bytes.begin(), bytes.end(), name.begin());
  return name;
}

MachoHeader read_header(const ByteReader& file, bool is64) {
  MachoHeader header;
  header.magic = ByteReader(file.data(), true).u32(0).value_or(0);
  Cursor cursor(file, 4);
  header.cputype = cursor.u32();
  header.cpusubtype = cursor.u32();
  header.filetype = cursor.u32();
  header.ncmds = cursor.u32();
  header.sizeofcmds = cursor.u32();
  header.flags = cursor.u32();
  if (is64) header.reserved = cursor.u32();
  return header;
}

MachoSection read_section(Cursor& cursor, bool is64) {
  MachoSection section;
  section.sectname = read_name16(cursor);
  section.segname = read_name16(cursor);
  section.addr = cursor.word(is64);
  section.size = cursor.word(is64);
  section.offset = cursor.u32();
  section.align = cursor.u32();
  section.reloff = cursor.u32();
  section.nreloc = cursor.u32();
  section.flags = cursor.u32();
  section.reserved1 = cursor.u32();
  section.reserved2 = cursor.u32();
  if (is64) section.reserved3 = cursor.u32();
  return section;
}

class Parser {
 public:
  Parser(ByteReader file, bool is64) {
    view_.is64 = is64;
    view_.file = file;
    view_.header = read_header(file, is64);
  }

  // Walks the load command table once, then reads the segments and the first symbol
  // table from the commands found.
  Result<> read_commands() {
    view_.load_commands = walk_load_commands();
    for (const LoadCommandRef& command : view_.load_commands.commands) {
      Result<> read = read_command(command.cmd, command.bytes);
      if (!read.ok()) return read;
    }
    return {};
  }

  MachoView take() { return std::move(view_); }

 private:
  // The commands up to the first that does not fit; the table itself must lie inside
  // the file. The error tells why the walk stopped early.
  LoadCommandTable walk_load_commands() const {
    LoadCommandTable table;
    auto commands = view_.file.sub(view_.header_size(), view_.header.sizeofcmds);
    if (!commands) {
      table.table_fits = false;
      table.error = "Cannot read load commands: Invalid Mach-O load command table size";
      return table;
    }
    uint64_t offset = 0;
    for (uint32_t i = 0; i < view_.header.ncmds; ++i) {
      uint64_t left = commands->size() - offset;
      if (left < LOAD_COMMAND_HEADER_SIZE) {
        table.error = "Cannot deference load command: Invalid Mach-O load command header";
        return table;
      }
      uint32_t cmd = *commands->u32(offset);
      uint32_t cmdsize = *commands->u32(offset + 4);
      if (cmdsize < LOAD_COMMAND_HEADER_SIZE || cmdsize > left) {
        table.error = "Cannot deference load command: Invalid Mach-O load command size";
        return table;
      }
      uint64_t file_offset = view_.header_size() + offset;
      table.commands.push_back(LoadCommandRef{cmd, cmdsize, file_offset, *view_.file.sub(file_offset, cmdsize)});
      offset += cmdsize;
    }
    return table;
  }

  Result<> read_command(uint32_t cmd, const ByteReader& command) {
    if (cmd == (view_.is64 ? LC_SEGMENT_64 : LC_SEGMENT)) return read_segment(command);
    if (cmd == LC_SYMTAB && !symtab_seen_) return read_symtab(command);
    return {};
  }

  Result<> read_segment(const ByteReader& command) {
    bool is64 = view_.is64;
    uint64_t fixed = is64 ? SEGMENT_COMMAND_SIZE_64 : SEGMENT_COMMAND_SIZE_32;
    if (command.size() < fixed) return format_error(COMMAND_SIZE_ERROR);
    Cursor cursor(command, 8);
    MachoSegment segment;
    segment.segname = read_name16(cursor);
    segment.vmaddr = cursor.word(is64);
    segment.vmsize = cursor.word(is64);
    segment.fileoff = cursor.word(is64);
    segment.filesize = cursor.word(is64);
    segment.maxprot = cursor.u32();
    segment.initprot = cursor.u32();
    segment.nsects = cursor.u32();
    segment.flags = cursor.u32();
    uint64_t section_size = is64 ? SECTION_SIZE_64 : SECTION_SIZE_32;
    if (segment.nsects * section_size > command.size() - fixed) return format_error(SECTION_COUNT_ERROR);
    for (uint32_t i = 0; i < segment.nsects; ++i) view_.sections.push_back(read_section(cursor, is64));
    view_.segments.push_back(segment);
    return {};
  }

  Result<> read_symtab(const ByteReader& command) {
    if (command.size() < SYMTAB_COMMAND_SIZE) return format_error(COMMAND_SIZE_ERROR);
    symtab_seen_ = true;
    Cursor cursor(command, 8);
    uint32_t symoff = cursor.u32();
    uint32_t nsyms = cursor.u32();
    uint32_t stroff = cursor.u32();
    uint32_t strsize = cursor.u32();
    bool is64 = view_.is64;
    uint64_t entry_size = is64 ? NLIST_SIZE_64 : NLIST_SIZE_32;
    if (!view_.file.contains(symoff, nsyms * entry_size)) return format_error(SYMTAB_ERROR);
    Cursor entries(view_.file, symoff);
    view_.symbols.reserve(nsyms);
    for (uint32_t i = 0; i < nsyms; ++i) {
      MachoSymbol symbol;
      symbol.n_strx = entries.u32();
      symbol.n_type = entries.u8();
      symbol.n_sect = entries.u8();
      symbol.n_desc = entries.u16();
      symbol.n_value = entries.word(is64);
      view_.symbols.push_back(symbol);
    }
    view_.strings = ByteRange{stroff, uint64_t{stroff} + strsize};
    return {};
  }

  MachoView view_;
  bool symtab_seen_ = false;
};

}  // namespace

Bytes name16_bytes(const Name16& field) {
  auto nul = std::find(field.begin(), field.end(), uint8_t{0});
  return Bytes(field.data(), static_cast<size_t>(nul - field.begin()));
}

Result<MachoView> parse_macho(Bytes data, bool is64) {
  uint64_t header_size = is64 ? MACH_HEADER_SIZE_64 : MACH_HEADER_SIZE_32;
  if (data.size() < header_size) return format_error(HEADER_SIZE_ERROR);
  uint32_t native = is64 ? MH_MAGIC_64 : MH_MAGIC;
  bool swapped = ByteReader(data, false).u32(0) != native;
  if (swapped && ByteReader(data, true).u32(0) != native) return format_error(HEADER_MAGIC_ERROR);
  Parser parser(ByteReader(data, swapped), is64);
  Result<> read = parser.read_commands();
  if (!read.ok()) return read.error();
  return parser.take();
}

}  // namespace tessel
