/*
 * Turns the bytes of a thin Mach-O file into a MachoView. parse_macho settles the byte order from
 * the magic, then a Parser reads the header, walks the load command table once and decodes each
 * command into a typed record. A second pass over that list collects segments, sections and the
 * first symbol table. The two passes treat damage differently: a walk that stops early leaves its
 * reason in the table and parsing goes on with the commands found, while a malformed segment or
 * symbol table command fails the whole parse.
 */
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


// The 16 bytes are taken as they stand, so a name that fills the field has no terminating NUL;
// name16_bytes finds the real length.
Name16 read_name16(Cursor& cursor) {
  Name16 name{};
  Bytes bytes = cursor.bytes(name.size());
  std::copy(bytes.begin(), bytes.end(), name.begin());
  return name;
}

MachoHeader read_header(const ByteReader& file, bool is64) {
  MachoHeader header;
  // Read big-endian regardless of the file's order, so the stored value shows the order on disk: a
  // little-endian 64-bit file, starting CF FA ED FE, gives 0xCFFAEDFE.
  header.magic = ByteReader(file.data(), true).u32(0).value_or(0);
  // Starts at 4 because the magic has been read above.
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

// Expects the cursor just past cmd and cmdsize. Four address-sized words make the difference
// between the two layouts: with the 8 bytes before them the fields end at 56 for 32-bit and 72 for
// 64-bit, which is where the section array begins.
MachoSegment read_segment_fields(Cursor& cursor, bool is64) {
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
  return segment;
}

// The stored offset counts from the start of the command, its cmd and cmdsize included, so the
// string is looked up in the whole command and not from the cursor. A dylib name placed right
// after the fixed fields has offset 24. The cursor moves past the offset only.
CommandString read_command_string(Cursor& cursor, const ByteReader& command) {
  CommandString name;
  name.offset = cursor.u32();
  name.bytes = command.c_string(name.offset);
  return name;
}

DysymtabCommand read_dysymtab(Cursor& cursor) {
  DysymtabCommand d;
  // The list order is the order of the fields in the file; swapping two entries would swap their
  // values without any error.
  for (uint32_t* field : {&d.ilocalsym, &d.nlocalsym, &d.iextdefsym, &d.nextdefsym, &d.iundefsym, &d.nundefsym,
                          &d.tocoff, &d.ntoc, &d.modtaboff, &d.nmodtab, &d.extrefsymoff, &d.nextrefsyms,
                          &d.indirectsymoff, &d.nindirectsyms, &d.extreloff, &d.nextrel, &d.locreloff,
                          &d.nlocrel}) {
    *field = cursor.u32();
  }
  return d;
}

DyldInfoCommand read_dyld_info(Cursor& cursor) {
  DyldInfoCommand d;
  // Again in file order: five pairs of offset and size.
  for (uint32_t* field : {&d.rebase_off, &d.rebase_size, &d.bind_off, &d.bind_size, &d.weak_bind_off,
                          &d.weak_bind_size, &d.lazy_bind_off, &d.lazy_bind_size, &d.export_off, &d.export_size}) {
    *field = cursor.u32();
  }
  return d;
}

// Leaves `tools` unset when the declared count does not fit in the command, which keeps that case
// apart from a command that declares no tools and gets an empty list.
BuildVersionCommand read_build_version(Cursor& cursor, const ByteReader& command) {
  constexpr uint64_t BUILD_TOOL_SIZE = 8;
  BuildVersionCommand build;
  build.platform = cursor.u32();
  build.minos = cursor.u32();
  build.sdk = cursor.u32();
  build.ntools = cursor.u32();
  // The constant makes the product 64-bit, so a huge ntools cannot wrap. The subtraction cannot go
  // below zero because decode_command has checked the fixed size. For a 40-byte command, 40 - 24
  // leaves 16 bytes: two tools fit, three do not.
  if (build.ntools * BUILD_TOOL_SIZE > command.size() - BUILD_VERSION_COMMAND_SIZE) return build;
  build.tools.emplace();
  for (uint32_t i = 0; i < build.ntools; ++i) {
    BuildToolVersion tool;
    tool.tool = cursor.u32();
    tool.version = cursor.u32();
    build.tools->push_back(tool);
  }
  return build;
}

// The size of the fixed part of a decoded command kind; 0 for kinds that are not decoded.
uint64_t fixed_command_size(uint32_t cmd) {
  // These kinds share one layout, so they are tested as a group ahead of the switch, here and in
  // read_fixed_fields.
  if (is_linkedit_data_command(cmd)) return LINKEDIT_DATA_COMMAND_SIZE;
  switch (cmd) {
    case LC_SEGMENT: return SEGMENT_COMMAND_SIZE_32;
    case LC_SEGMENT_64: return SEGMENT_COMMAND_SIZE_64;
    case LC_SYMTAB: return SYMTAB_COMMAND_SIZE;
    case LC_DYSYMTAB: return DYSYMTAB_COMMAND_SIZE;
    case LC_ID_DYLIB:
    case LC_LOAD_DYLIB:
    case LC_LAZY_LOAD_DYLIB:
    case LC_LOAD_WEAK_DYLIB:
    case LC_REEXPORT_DYLIB:
    case LC_LOAD_UPWARD_DYLIB: return DYLIB_COMMAND_SIZE;
    case LC_LOAD_DYLINKER:
    case LC_ID_DYLINKER:
    case LC_DYLD_ENVIRONMENT: return DYLINKER_COMMAND_SIZE;
    case LC_UUID: return UUID_COMMAND_SIZE;
    case LC_DYLD_INFO:
    case LC_DYLD_INFO_ONLY: return DYLD_INFO_COMMAND_SIZE;
    case LC_SOURCE_VERSION: return SOURCE_VERSION_COMMAND_SIZE;
    case LC_BUILD_VERSION: return BUILD_VERSION_COMMAND_SIZE;
    case LC_MAIN: return ENTRY_POINT_COMMAND_SIZE;
    case LC_ENCRYPTION_INFO: return ENCRYPTION_INFO_COMMAND_SIZE_32;
    case LC_ENCRYPTION_INFO_64: return ENCRYPTION_INFO_COMMAND_SIZE_64;
    case LC_NOTE: return NOTE_COMMAND_SIZE;
    default: return 0;
  }
}

// The fields of a command that holds at least the fixed part of its kind.
LoadCommandRecord read_fixed_fields(uint32_t cmd, const ByteReader& command) {
  // Starts past cmd and cmdsize, which read_load_command has read.
  Cursor cursor(command, LOAD_COMMAND_HEADER_SIZE);
  if (is_linkedit_data_command(cmd)) {
    LinkeditDataCommand data;
    data.dataoff = cursor.u32();
    data.datasize = cursor.u32();
    return data;
  }
  switch (cmd) {
    case LC_SEGMENT:
    // The field width follows the command kind, not the file, to agree with the size chosen in
    // fixed_command_size.
    case LC_SEGMENT_64: return read_segment_fields(cursor, cmd == LC_SEGMENT_64);
    case LC_SYMTAB: {
      SymtabCommand symtab;
      symtab.symoff = cursor.u32();
      symtab.nsyms = cursor.u32();
      symtab.stroff = cursor.u32();
      symtab.strsize = cursor.u32();
      return symtab;
    }
    case LC_DYSYMTAB: return read_dysymtab(cursor);
    case LC_LOAD_DYLINKER:
    case LC_ID_DYLINKER:
    case LC_DYLD_ENVIRONMENT: return DylinkerCommand{read_command_string(cursor, command)};
    case LC_UUID: {
      UuidCommand uuid;
      Bytes bytes = cursor.bytes(uuid.uuid.size());
      std::copy(bytes.begin(), bytes.end(), uuid.uuid.begin());
      return uuid;
    }
    case LC_DYLD_INFO:
    case LC_DYLD_INFO_ONLY: return read_dyld_info(cursor);
    case LC_SOURCE_VERSION: return SourceVersionCommand{cursor.u64()};
    case LC_BUILD_VERSION: return read_build_version(cursor, command);
    case LC_MAIN: {
      EntryPointCommand entry;
      entry.entryoff = cursor.u64();
      entry.stacksize = cursor.u64();
      return entry;
    }
    case LC_ENCRYPTION_INFO:
    // The 64-bit form only adds padding after cryptid, so the same three reads serve both.
    case LC_ENCRYPTION_INFO_64: {
      EncryptionInfoCommand encryption;
      encryption.cryptoff = cursor.u32();
      encryption.cryptsize = cursor.u32();
      encryption.cryptid = cursor.u32();
      return encryption;
    }
    case LC_NOTE: {
      NoteCommand note;
      note.data_owner = read_name16(cursor);
      note.offset = cursor.u64();
      note.size = cursor.u64();
      return note;
    }
    case LC_ID_DYLIB:
    case LC_LOAD_DYLIB:
    case LC_LAZY_LOAD_DYLIB:
    case LC_LOAD_WEAK_DYLIB:
    case LC_REEXPORT_DYLIB:
    case LC_LOAD_UPWARD_DYLIB: {
      DylibCommand dylib;
      // Consumes just the 4-byte string offset, which leaves the cursor on the timestamp.
      dylib.name = read_command_string(cursor, command);
      dylib.timestamp = cursor.u32();
      dylib.current_version = cursor.u32();
      dylib.compatibility_version = cursor.u32();
      return dylib;
    }
    // Keep these cases in step with fixed_command_size: a kind given a size there but no case here
    // ends up as not decoded, and a kind with a case here but size 0 there never gets this far.
    default: return std::monostate{};
  }
}

// Yields std::monostate for a kind that is not decoded and TooShortCommand for a known kind cut
// short. The size test has to come before the read, since read_fixed_fields and its helpers rely
// on the fixed part being present.
LoadCommandRecord decode_command(uint32_t cmd, const ByteReader& command) {
  const uint64_t fixed = fixed_command_size(cmd);
  if (fixed == 0) return std::monostate{};
  if (command.size() < fixed) return TooShortCommand{};
  return read_fixed_fields(cmd, command);
}

// Leaves the cursor at the next section, so repeated calls step through a segment's array: 68
// bytes each in the 32-bit layout, 80 in the 64-bit one.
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
  // Without this read every later section of a 64-bit segment would start 4 bytes early.
  if (is64) section.reserved3 = cursor.u32();
  return section;
}

// Fills one MachoView in place. Construct it on data that holds at least a full header, call
// read_commands once, and call take last.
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
      Result<> read = read_command(command);
      if (!read.ok()) return read;
    }
    return {};
  }

  // Moves the view out, so the parser must not be used afterwards.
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
    // Table bytes left over after ncmds commands are not reported.
    for (uint32_t i = 0; i < view_.header.ncmds; ++i) {
      // Cannot go below zero, because each accepted cmdsize was at most `left`. With a 100-byte
      // table and offset 72, 28 bytes are left; a 24-byte command is accepted, and the next round
      // stops because 4 bytes cannot hold a command header.
      uint64_t left = commands->size() - offset;
      if (left < LOAD_COMMAND_HEADER_SIZE) {
        table.error = "Cannot deference load command: Invalid Mach-O load command header";
        return table;
      }
      Cursor head(*commands, offset);
      head.u32();  // cmd, which read_load_command decodes with the rest
      const uint32_t cmdsize = head.u32();
      // The lower bound also makes the walk advance: a cmdsize of 0 would otherwise read the same
      // command again on every round.
      if (cmdsize < LOAD_COMMAND_HEADER_SIZE || cmdsize > left) {
        table.error = "Cannot deference load command: Invalid Mach-O load command size";
        return table;
      }
      uint64_t file_offset = view_.header_size() + offset;
      // The result of `sub` needs no test here: cmdsize is at most `left`, so the command lies
      // inside the table, and the table lies inside the file.
      table.commands.push_back(read_load_command(*view_.file.sub(file_offset, cmdsize), file_offset));
      offset += cmdsize;
    }
    return table;
  }

  Result<> read_command(const LoadCommandRef& command) {
    // A segment command of the other width stays in load_commands but adds no segments or
    // sections.
    if (command.cmd == (view_.is64 ? LC_SEGMENT_64 : LC_SEGMENT)) return read_segment(command);
    // Later symbol table commands are skipped without any check of their contents.
    if (command.cmd == LC_SYMTAB && !symtab_seen_) return read_symtab(command);
    return {};
  }

  Result<> read_segment(const LoadCommandRef& command) {
    // Null when the record is a TooShortCommand, so past this test the command holds its whole
    // fixed part and the subtraction below cannot wrap.
    const auto* segment = std::get_if<MachoSegment>(&command.record);
    if (!segment) return format_error(COMMAND_SIZE_ERROR);
    const bool is64 = view_.is64;
    const uint64_t fixed = is64 ? SEGMENT_COMMAND_SIZE_64 : SEGMENT_COMMAND_SIZE_32;
    const uint64_t section_size = is64 ? SECTION_SIZE_64 : SECTION_SIZE_32;
    // A 64-bit segment command of 232 bytes has 232 - 72 = 160 bytes for sections, enough for two
    // of 80; nsects = 3 is refused. Spare bytes after the last section are accepted.
    if (segment->nsects * section_size > command.bytes.size() - fixed) return format_error(SECTION_COUNT_ERROR);
    Cursor cursor(command.bytes, fixed);
    // Sections of all segments share one flat list in command order, so a segment's sections begin
    // at the sum of the nsects of the segments before it.
    for (uint32_t i = 0; i < segment->nsects; ++i) view_.sections.push_back(read_section(cursor, is64));
    view_.segments.push_back(*segment);
    return {};
  }

  Result<> read_symtab(const LoadCommandRef& command) {
    const auto* symtab = std::get_if<SymtabCommand>(&command.record);
    if (!symtab) return format_error(COMMAND_SIZE_ERROR);
    symtab_seen_ = true;
    const bool is64 = view_.is64;
    const uint64_t entry_size = is64 ? NLIST_SIZE_64 : NLIST_SIZE_32;
    // Checked before the reserve below, so a false nsyms cannot ask for more entries than the file
    // has bytes for. The product is 64-bit and does not wrap.
    if (!view_.file.contains(symtab->symoff, symtab->nsyms * entry_size)) return format_error(SYMTAB_ERROR);
    Cursor entries(view_.file, symtab->symoff);
    view_.symbols.reserve(symtab->nsyms);
    for (uint32_t i = 0; i < symtab->nsyms; ++i) {
      MachoSymbol symbol;
      symbol.n_strx = entries.u32();
      symbol.n_type = entries.u8();
      symbol.n_sect = entries.u8();
      symbol.n_desc = entries.u16();
      // The one field whose width varies: entries take 12 bytes in 32-bit files and 16 in 64-bit
      // ones.
      symbol.n_value = entries.word(is64);
      view_.symbols.push_back(symbol);
    }
    // Widened before adding, since two 32-bit values can exceed 32 bits: 0xFFFFFFF0 + 0x20 gives
    // 0x100000010 instead of wrapping to 0x10.
    view_.strings = ByteRange{symtab->stroff, uint64_t{symtab->stroff} + symtab->strsize};
    return {};
  }

  MachoView view_;
  bool symtab_seen_ = false;
};

}  // namespace

// Expects `bytes` to be exactly the command, with at least its 8-byte header. Decoding is bounded
// by the size of `bytes`, not by the cmdsize field, and `offset` is only recorded.
LoadCommandRef read_load_command(ByteReader bytes, uint64_t offset) {
  Cursor head(bytes, 0);
  LoadCommandRef command;
  command.cmd = head.u32();
  command.cmdsize = head.u32();
  command.offset = offset;
  command.bytes = bytes;
  command.record = decode_command(command.cmd, bytes);
  return command;
}

// With no NUL, std::find returns the end and the difference is 16, so that case needs no branch.
// "__TEXT" padded with zeros gives 6.
Bytes name16_bytes(const Name16& field) {
  auto nul = std::find(field.begin(), field.end(), uint8_t{0});
  return Bytes(field.data(), static_cast<size_t>(nul - field.begin()));
}

// The caller decides the width through `is64`; a file whose magic belongs to the other width is
// refused, not reinterpreted.
Result<MachoView> parse_macho(Bytes data, bool is64) {
  uint64_t header_size = is64 ? MACH_HEADER_SIZE_64 : MACH_HEADER_SIZE_32;
  if (data.size() < header_size) return format_error(HEADER_SIZE_ERROR);
  uint32_t native = is64 ? MH_MAGIC_64 : MH_MAGIC;
  // Little-endian is tried first. Bytes CF FA ED FE read that way give MH_MAGIC_64, so `swapped`
  // is false; FE ED FA CF match only on the big-endian reading, and `swapped` then becomes the
  // reader's big-endian flag.
  bool swapped = ByteReader(data, false).u32(0) != native;
  if (swapped && ByteReader(data, true).u32(0) != native) return format_error(HEADER_MAGIC_ERROR);
  Parser parser(ByteReader(data, swapped), is64);
  Result<> read = parser.read_commands();
  if (!read.ok()) return read.error();
  return parser.take();
}

}  // namespace tessel
