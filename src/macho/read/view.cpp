/*
 * Parses a Mach-O file held in memory into a MachoView with its header, load commands, segments,
 * sections and symbols. parse_macho settles the byte order from the magic and gives a matching
 * reader to Parser, which works in two passes. The first cuts the load command table into commands
 * and decodes each through read_load_command, decode_command and the reader listed in
 * DECODED_KINDS. The second goes over the decoded records to collect sections and symbols. A
 * damaged command table is noted in the table and keeps the commands before the damage, while a
 * symbol table outside the file fails the whole parse.
 */
#include "macho/read/view.hpp"

#include <algorithm>
#include <optional>

namespace tessel {

namespace {

constexpr char HEADER_SIZE_ERROR[] = "Invalid Mach-O header size or alignment";
constexpr char HEADER_MAGIC_ERROR[] = "Unsupported Mach-O header";
constexpr char SYMTAB_ERROR[] = "Invalid Mach-O symbol table offset or size";


// The name starts out zeroed, so bytes the cursor does not deliver stay zero.
Name16 read_name16(Cursor& cursor) {
  Name16 name{};
  Bytes bytes = cursor.bytes(name.size());
  std::copy(bytes.begin(), bytes.end(), name.begin());
  return name;
}

MachoHeader read_header(const ByteReader& file, bool is64) {
  MachoHeader header;
  // Read as big-endian whatever the file's order, so the value shows the bytes as stored: a
  // little-endian 64-bit file gives 0xcffaedfe. The other fields use the file's own order.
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

// Serves both widths: the fields come in the same order, and only the four address and file range
// fields change between 4 and 8 bytes. The cursor must stand just behind cmdsize.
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

// The stored offset counts from the start of the command, not from the cursor, which is why the
// whole command is needed. The cursor moves only past the offset, so the caller can go on with the
// next fixed field.
CommandString read_command_string(Cursor& cursor, const ByteReader& command) {
  CommandString name;
  name.offset = cursor.u32();
  name.bytes = command.c_string(name.offset);
  return name;
}

// Each reads the fields of one kind after cmd and cmdsize, from a command that holds
// at least the fixed part of that kind.
using FieldsReader = LoadCommandRecord (*)(Cursor& cursor, const ByteReader& command);

// A segment whose section headers run past the command is as short as one cut in its
// fixed fields: its sections cannot be told apart from what follows.
LoadCommandRecord read_segment(Cursor& cursor, const ByteReader& command, bool is64) {
  MachoSegment segment = read_segment_fields(cursor, is64);
  // A 64-bit segment with 2 sections needs 72 + 2 * 80 = 232 bytes. The count is widened before
  // multiplying so that a huge nsects cannot wrap to a small size. Parser::read_segment relies on
  // this check when it reads the section headers.
  const uint64_t needed = (is64 ? SEGMENT_COMMAND_SIZE_64 : SEGMENT_COMMAND_SIZE_32) +
                          uint64_t{segment.nsects} * (is64 ? SECTION_SIZE_64 : SECTION_SIZE_32);
  if (needed > command.size()) return TooShortCommand{needed};
  return segment;
}

// The reader table holds plain function pointers without a width parameter, so each width gets its
// own wrapper.
LoadCommandRecord read_segment32(Cursor& cursor, const ByteReader& command) { return read_segment(cursor, command, false); }
LoadCommandRecord read_segment64(Cursor& cursor, const ByteReader& command) { return read_segment(cursor, command, true); }

// Records only where the symbols and strings lie; Parser::read_symtab reads the symbols themselves
// later, once the file range is checked.
LoadCommandRecord read_symtab_fields(Cursor& cursor, const ByteReader&) {
  SymtabCommand symtab;
  symtab.symoff = cursor.u32();
  symtab.nsyms = cursor.u32();
  symtab.stroff = cursor.u32();
  symtab.strsize = cursor.u32();
  return symtab;
}

LoadCommandRecord read_dysymtab(Cursor& cursor, const ByteReader&) {
  DysymtabCommand d;
  // The list is in stored order and each step takes the next word from the cursor, so rearranging
  // it would put values into the wrong fields.
  for (uint32_t* field : {&d.ilocalsym, &d.nlocalsym, &d.iextdefsym, &d.nextdefsym, &d.iundefsym, &d.nundefsym,
                          &d.tocoff, &d.ntoc, &d.modtaboff, &d.nmodtab, &d.extrefsymoff, &d.nextrefsyms,
                          &d.indirectsymoff, &d.nindirectsyms, &d.extreloff, &d.nextrel, &d.locreloff,
                          &d.nlocrel}) {
    *field = cursor.u32();
  }
  return d;
}

// Shared by the commands that consist of just a file offset and a size. The data they point to is
// not read here.
LoadCommandRecord read_linkedit_data(Cursor& cursor, const ByteReader&) {
  LinkeditDataCommand data;
  data.dataoff = cursor.u32();
  data.datasize = cursor.u32();
  return data;
}

LoadCommandRecord read_dylib(Cursor& cursor, const ByteReader& command) {
  DylibCommand dylib;
  dylib.name = read_command_string(cursor, command);
  dylib.timestamp = cursor.u32();
  dylib.current_version = cursor.u32();
  dylib.compatibility_version = cursor.u32();
  return dylib;
}

LoadCommandRecord read_dylinker(Cursor& cursor, const ByteReader& command) {
  return DylinkerCommand{read_command_string(cursor, command)};
}

LoadCommandRecord read_uuid(Cursor& cursor, const ByteReader&) {
  UuidCommand uuid;
  Bytes bytes = cursor.bytes(uuid.uuid.size());
  std::copy(bytes.begin(), bytes.end(), uuid.uuid.begin());
  return uuid;
}

LoadCommandRecord read_dyld_info(Cursor& cursor, const ByteReader&) {
  DyldInfoCommand d;
  // Five pairs of offset and size, listed in stored order because the loop fills them one after
  // another.
  for (uint32_t* field : {&d.rebase_off, &d.rebase_size, &d.bind_off, &d.bind_size, &d.weak_bind_off,
                          &d.weak_bind_size, &d.lazy_bind_off, &d.lazy_bind_size, &d.export_off, &d.export_size}) {
    *field = cursor.u32();
  }
  return d;
}

LoadCommandRecord read_source_version(Cursor& cursor, const ByteReader&) {
  return SourceVersionCommand{cursor.u64()};
}

LoadCommandRecord read_build_version(Cursor& cursor, const ByteReader& command) {
  constexpr uint64_t BUILD_TOOL_SIZE = 8;
  BuildVersionCommand build;
  build.platform = cursor.u32();
  build.minos = cursor.u32();
  build.sdk = cursor.u32();
  build.ntools = cursor.u32();
  // decode_command has already ensured the fixed part, so the subtraction cannot wrap. A command
  // of 40 bytes has 16 behind its fixed 24, room for 2 tools; with ntools at 3 the record keeps
  // that count but gets no tool list.
  if (build.ntools * BUILD_TOOL_SIZE > command.size() - BUILD_VERSION_COMMAND_SIZE) return build;
  // Creates the list even for zero tools, so an empty list stays distinct from one that did not
  // fit.
  build.tools.emplace();
  for (uint32_t i = 0; i < build.ntools; ++i) {
    BuildToolVersion tool;
    tool.tool = cursor.u32();
    tool.version = cursor.u32();
    build.tools->push_back(tool);
  }
  return build;
}

LoadCommandRecord read_entry_point(Cursor& cursor, const ByteReader&) {
  EntryPointCommand entry;
  entry.entryoff = cursor.u64();
  entry.stacksize = cursor.u64();
  return entry;
}

EncryptionInfoCommand read_encryption_fields(Cursor& cursor) {
  EncryptionInfoCommand encryption;
  encryption.cryptoff = cursor.u32();
  encryption.cryptsize = cursor.u32();
  encryption.cryptid = cursor.u32();
  return encryption;
}

LoadCommandRecord read_encryption_info(Cursor& cursor, const ByteReader&) { return read_encryption_fields(cursor); }

// The 64-bit form has the same three fields followed by one padding word.
LoadCommandRecord read_encryption_info64(Cursor& cursor, const ByteReader&) {
  EncryptionInfoCommand encryption = read_encryption_fields(cursor);
  encryption.pad = cursor.u32();
  return encryption;
}

LoadCommandRecord read_note(Cursor& cursor, const ByteReader&) {
  NoteCommand note;
  note.data_owner = read_name16(cursor);
  note.offset = cursor.u64();
  note.size = cursor.u64();
  return note;
}

LoadCommandRecord read_string_command(Cursor& cursor, const ByteReader& command) {
  return StringCommand{read_command_string(cursor, command)};
}

LoadCommandRecord read_version_min(Cursor& cursor, const ByteReader&) {
  VersionMinCommand version;
  version.version = cursor.u32();
  version.sdk = cursor.u32();
  return version;
}

// Flavour, count and registers until the command ends; every state takes at least its
// 8-byte head, so the walk is bounded by the command size.
LoadCommandRecord read_thread(Cursor& cursor, const ByteReader& command) {
  constexpr uint64_t STATE_HEAD_SIZE = 8;
  ThreadCommand thread;
  while (cursor.offset() + STATE_HEAD_SIZE <= command.size()) {
    ThreadState state;
    state.flavor = cursor.u32();
    state.count = cursor.u32();
    // The count is in 32-bit words and is widened before the multiplication, so a huge count fails
    // to fit instead of wrapping to a small size.
    std::optional<ByteReader> registers = command.sub(cursor.offset(), uint64_t{state.count} * 4);
    if (!registers) {
      // The state that does not fit is dropped, while those read before it are kept.
      thread.truncated = true;
      break;
    }
    state.registers = *registers;
    // Taking the sub-range does not move the cursor, so the registers are stepped over here to
    // reach the next flavour.
    cursor.seek(cursor.offset() + registers->size());
    thread.states.push_back(state);
  }
  // Between 1 and 7 bytes left over are too few for another head and also count as truncation.
  if (cursor.offset() < command.size() && !thread.truncated) thread.truncated = true;
  return thread;
}

// The NUL-terminated strings from the cursor to the end of the command, at most
// `limit`; the zero bytes that pad the command after the last string are not strings.
std::vector<Bytes> command_strings(Cursor& cursor, const ByteReader& command, uint64_t limit) {
  std::vector<Bytes> strings;
  uint64_t offset = cursor.offset();
  while (strings.size() < limit && offset < command.size()) {
    // A last string without its NUL is not taken, and the walk ends there.
    std::optional<Bytes> string = command.c_string(offset);
    if (!string) break;
    // The extra byte steps over the NUL, so even an empty string moves the walk on. A padding byte
    // met before the limit therefore comes out as an empty string, which read_ident has to remove
    // afterwards.
    offset += string->size() + 1;
    strings.push_back(*string);
  }
  return strings;
}

// The stored count is the limit, which keeps padding out of the list. A count larger than the
// command can hold costs nothing extra, as the walk ends with the command, and the shortfall is
// marked as truncated.
LoadCommandRecord read_linker_option(Cursor& cursor, const ByteReader& command) {
  StringListCommand options;
  const uint32_t count = cursor.u32();
  options.count = count;
  options.strings = command_strings(cursor, command, count);
  options.truncated = options.strings.size() < count;
  return options;
}

LoadCommandRecord read_ident(Cursor& cursor, const ByteReader& command) {
  StringListCommand ident;
  // This command stores no count. Every string takes at least its NUL, so the command size is a
  // limit that cannot cut the list short. Padding then shows up as empty strings at the end and is
  // popped, while empty strings between others stay.
  ident.strings = command_strings(cursor, command, command.size());
  while (!ident.strings.empty() && ident.strings.back().empty()) ident.strings.pop_back();
  return ident;
}

LoadCommandRecord read_fileset_entry(Cursor& cursor, const ByteReader& command) {
  FilesetEntryCommand entry;
  entry.vmaddr = cursor.u64();
  entry.fileoff = cursor.u64();
  entry.entry_id = read_command_string(cursor, command);
  entry.reserved = cursor.u32();
  return entry;
}

// Every field is as wide as the file's address size, including the reserved ones, which are read
// in array order.
RoutinesCommand read_routines_fields(Cursor& cursor, bool is64) {
  RoutinesCommand routines;
  routines.init_address = cursor.word(is64);
  routines.init_module = cursor.word(is64);
  for (uint64_t& reserved : routines.reserved) reserved = cursor.word(is64);
  return routines;
}

LoadCommandRecord read_routines32(Cursor& cursor, const ByteReader&) { return read_routines_fields(cursor, false); }
LoadCommandRecord read_routines64(Cursor& cursor, const ByteReader&) { return read_routines_fields(cursor, true); }

LoadCommandRecord read_prebound_dylib(Cursor& cursor, const ByteReader& command) {
  PreboundDylibCommand prebound;
  prebound.name = read_command_string(cursor, command);
  prebound.nmodules = cursor.u32();
  prebound.linked_modules_offset = cursor.u32();
  return prebound;
}

LoadCommandRecord read_twolevel_hints(Cursor& cursor, const ByteReader&) {
  TwolevelHintsCommand hints;
  hints.offset = cursor.u32();
  hints.nhints = cursor.u32();
  return hints;
}

LoadCommandRecord read_fvmlib(Cursor& cursor, const ByteReader& command) {
  FvmlibCommand fvmlib;
  fvmlib.name = read_command_string(cursor, command);
  fvmlib.minor_version = cursor.u32();
  fvmlib.header_addr = cursor.u32();
  return fvmlib;
}

// Uses the record of the library commands, but this kind stores no minor version: the header
// address follows the name directly and minor_version keeps its default.
LoadCommandRecord read_fvmfile(Cursor& cursor, const ByteReader& command) {
  FvmlibCommand fvmfile;
  fvmfile.name = read_command_string(cursor, command);
  fvmfile.header_addr = cursor.u32();
  return fvmfile;
}

LoadCommandRecord read_symseg(Cursor& cursor, const ByteReader&) {
  SymsegCommand symseg;
  symseg.offset = cursor.u32();
  symseg.size = cursor.u32();
  return symseg;
}

LoadCommandRecord read_prebind_cksum(Cursor& cursor, const ByteReader&) { return PrebindChecksumCommand{cursor.u32()}; }

// Marks a command as known without decoding its fields, which sets it apart from the empty record
// of an unknown kind.
LoadCommandRecord read_bare(Cursor&, const ByteReader&) { return BareCommand{}; }

// The command kinds that are decoded: the size of their fixed part and its reader.
struct DecodedKind {
  uint32_t cmd;
  // The least size a command of this kind may have, with cmd and cmdsize counted in, since it is
  // compared with the whole command.
  uint64_t fixed_size;
  FieldsReader read;
};

// Searched from the top for the first row with a matching cmd. A new kind needs a row here, and
// its fixed size must cover every field its reader takes without a check of its own.
constexpr DecodedKind DECODED_KINDS[] = {
    {LC_SEGMENT, SEGMENT_COMMAND_SIZE_32, read_segment32},
    {LC_SEGMENT_64, SEGMENT_COMMAND_SIZE_64, read_segment64},
    {LC_SYMTAB, SYMTAB_COMMAND_SIZE, read_symtab_fields},
    {LC_DYSYMTAB, DYSYMTAB_COMMAND_SIZE, read_dysymtab},
    {LC_CODE_SIGNATURE, LINKEDIT_DATA_COMMAND_SIZE, read_linkedit_data},
    {LC_SEGMENT_SPLIT_INFO, LINKEDIT_DATA_COMMAND_SIZE, read_linkedit_data},
    {LC_FUNCTION_STARTS, LINKEDIT_DATA_COMMAND_SIZE, read_linkedit_data},
    {LC_DATA_IN_CODE, LINKEDIT_DATA_COMMAND_SIZE, read_linkedit_data},
    {LC_DYLIB_CODE_SIGN_DRS, LINKEDIT_DATA_COMMAND_SIZE, read_linkedit_data},
    {LC_LINKER_OPTIMIZATION_HINT, LINKEDIT_DATA_COMMAND_SIZE, read_linkedit_data},
    {LC_DYLD_EXPORTS_TRIE, LINKEDIT_DATA_COMMAND_SIZE, read_linkedit_data},
    {LC_DYLD_CHAINED_FIXUPS, LINKEDIT_DATA_COMMAND_SIZE, read_linkedit_data},
    {LC_ID_DYLIB, DYLIB_COMMAND_SIZE, read_dylib},
    {LC_LOAD_DYLIB, DYLIB_COMMAND_SIZE, read_dylib},
    {LC_LAZY_LOAD_DYLIB, DYLIB_COMMAND_SIZE, read_dylib},
    {LC_LOAD_WEAK_DYLIB, DYLIB_COMMAND_SIZE, read_dylib},
    {LC_REEXPORT_DYLIB, DYLIB_COMMAND_SIZE, read_dylib},
    {LC_LOAD_UPWARD_DYLIB, DYLIB_COMMAND_SIZE, read_dylib},
    {LC_LOAD_DYLINKER, DYLINKER_COMMAND_SIZE, read_dylinker},
    {LC_ID_DYLINKER, DYLINKER_COMMAND_SIZE, read_dylinker},
    {LC_DYLD_ENVIRONMENT, DYLINKER_COMMAND_SIZE, read_dylinker},
    {LC_UUID, UUID_COMMAND_SIZE, read_uuid},
    {LC_DYLD_INFO, DYLD_INFO_COMMAND_SIZE, read_dyld_info},
    {LC_DYLD_INFO_ONLY, DYLD_INFO_COMMAND_SIZE, read_dyld_info},
    {LC_SOURCE_VERSION, SOURCE_VERSION_COMMAND_SIZE, read_source_version},
    {LC_BUILD_VERSION, BUILD_VERSION_COMMAND_SIZE, read_build_version},
    {LC_MAIN, ENTRY_POINT_COMMAND_SIZE, read_entry_point},
    {LC_ENCRYPTION_INFO, ENCRYPTION_INFO_COMMAND_SIZE_32, read_encryption_info},
    {LC_ENCRYPTION_INFO_64, ENCRYPTION_INFO_COMMAND_SIZE_64, read_encryption_info64},
    {LC_NOTE, NOTE_COMMAND_SIZE, read_note},
    {LC_ATOM_INFO, LINKEDIT_DATA_COMMAND_SIZE, read_linkedit_data},
    {LC_RPATH, STRING_COMMAND_SIZE, read_string_command},
    {LC_SUB_FRAMEWORK, STRING_COMMAND_SIZE, read_string_command},
    {LC_SUB_UMBRELLA, STRING_COMMAND_SIZE, read_string_command},
    {LC_SUB_CLIENT, STRING_COMMAND_SIZE, read_string_command},
    {LC_SUB_LIBRARY, STRING_COMMAND_SIZE, read_string_command},
    {LC_VERSION_MIN_MACOSX, VERSION_MIN_COMMAND_SIZE, read_version_min},
    {LC_VERSION_MIN_IPHONEOS, VERSION_MIN_COMMAND_SIZE, read_version_min},
    {LC_VERSION_MIN_TVOS, VERSION_MIN_COMMAND_SIZE, read_version_min},
    {LC_VERSION_MIN_WATCHOS, VERSION_MIN_COMMAND_SIZE, read_version_min},
    {LC_THREAD, THREAD_COMMAND_SIZE, read_thread},
    {LC_UNIXTHREAD, THREAD_COMMAND_SIZE, read_thread},
    {LC_LINKER_OPTION, LINKER_OPTION_COMMAND_SIZE, read_linker_option},
    {LC_IDENT, IDENT_COMMAND_SIZE, read_ident},
    {LC_FILESET_ENTRY, FILESET_ENTRY_COMMAND_SIZE, read_fileset_entry},
    {LC_ROUTINES, ROUTINES_COMMAND_SIZE_32, read_routines32},
    {LC_ROUTINES_64, ROUTINES_COMMAND_SIZE_64, read_routines64},
    {LC_PREBOUND_DYLIB, PREBOUND_DYLIB_COMMAND_SIZE, read_prebound_dylib},
    {LC_TWOLEVEL_HINTS, TWOLEVEL_HINTS_COMMAND_SIZE, read_twolevel_hints},
    {LC_IDFVMLIB, FVMLIB_COMMAND_SIZE, read_fvmlib},
    {LC_LOADFVMLIB, FVMLIB_COMMAND_SIZE, read_fvmlib},
    {LC_FVMFILE, FVMFILE_COMMAND_SIZE, read_fvmfile},
    {LC_SYMSEG, SYMSEG_COMMAND_SIZE, read_symseg},
    {LC_PREBIND_CKSUM, PREBIND_CKSUM_COMMAND_SIZE, read_prebind_cksum},
    {LC_PREPAGE, PREPAGE_COMMAND_SIZE, read_bare},
};

// Picks the reader for a command and guards its precondition: the fixed part is present and the
// cursor stands behind cmd and cmdsize. A short command yields the size it would have needed, and
// a kind missing from the table yields an empty record, so neither stops the walk.
LoadCommandRecord decode_command(uint32_t cmd, const ByteReader& command) {
  for (const DecodedKind& kind : DECODED_KINDS) {
    if (kind.cmd != cmd) continue;
    if (command.size() < kind.fixed_size) return TooShortCommand{kind.fixed_size};
    Cursor cursor(command, LOAD_COMMAND_HEADER_SIZE);
    return kind.read(cursor, command);
  }
  return std::monostate{};
}

// Consumes exactly one section header, so repeated calls step through the headers of a segment.
// The 64-bit form has a third reserved word, and leaving it out would shift every later section.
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

// Builds up one MachoView. The constructor reads the header, read_commands fills in the rest from
// it, and take hands over the result, so they are to be called in that order.
class Parser {
 public:
  Parser(ByteReader file, bool is64) {
    view_.is64 = is64;
    view_.file = file;
    view_.header = read_header(file, is64);
  }

  // Walks the load command table once, then reads the segments and the first symbol
  // table from the commands found. A command too short for its kind is left to its
  // own error entry.
  Result<> read_commands() {
    // An error of the walk stays inside the table and does not end the parse: the commands found
    // before it are still used below.
    view_.load_commands = walk_load_commands();
    for (const LoadCommandRef& command : view_.load_commands.commands) {
      Result<> read = read_command(command);
      if (!read.ok()) return read;
    }
    return {};
  }

  // Moves the view out, so it is the last call made on a parser.
  MachoView take() { return std::move(view_); }

 private:
  // The commands up to the first that does not fit; the table itself must lie inside
  // the file. The error tells why the walk stopped early.
  LoadCommandTable walk_load_commands() const {
    LoadCommandTable table;
    auto commands = view_.file.sub(view_.header_size(), view_.header.sizeofcmds);
    if (!commands) {
      // Tells a table that does not lie inside the file from one that breaks off at a bad command.
      table.table_fits = false;
      table.error = format_error("Cannot read load commands: Invalid Mach-O load command table size",
                                 view_.header_size());
      return table;
    }
    uint64_t offset = 0;
    // The stored count is only an upper bound; the walk also ends at the first command that does
    // not fit into the table.
    for (uint32_t i = 0; i < view_.header.ncmds; ++i) {
      // Cannot wrap, because offset grows only by sizes already found to fit into the table.
      uint64_t left = commands->size() - offset;
      if (left < LOAD_COMMAND_HEADER_SIZE) {
        table.error = format_error("Cannot deference load command: Invalid Mach-O load command header",
                                   view_.header_size() + offset);
        return table;
      }
      Cursor head(*commands, offset);
      head.u32();  // cmd, which read_load_command decodes with the rest
      const uint32_t cmdsize = head.u32();
      std::optional<ByteReader> command = commands->sub(offset, cmdsize);
      // A size below 8 could not hold its own head, and a size of 0 would decode the same command
      // again on every round. An empty sub-range means that the command runs past the end of the
      // table.
      if (cmdsize < LOAD_COMMAND_HEADER_SIZE || !command) {
        table.error = format_error("Cannot deference load command: Invalid Mach-O load command size",
                                   view_.header_size() + offset);
        return table;
      }
      // The offset passed on counts from the start of the file: behind a 64-bit header of 32
      // bytes, a first command of 72 bytes puts the second at 104.
      table.commands.push_back(read_load_command(*command, view_.header_size() + offset));
      offset += cmdsize;
    }
    return table;
  }

  Result<> read_command(const LoadCommandRef& command) {
    // Only segment commands of the file's own width add segments and sections. One of the other
    // width is still decoded and listed among the load commands.
    if (command.cmd == (view_.is64 ? LC_SEGMENT_64 : LC_SEGMENT)) return read_segment(command);
    if (command.cmd == LC_SYMTAB && !symtab_seen_) return read_symtab(command);
    return {};
  }

  // The sections of a segment command, which decoding found to hold them all.
  Result<> read_segment(const LoadCommandRef& command) {
    const auto* segment = std::get_if<MachoSegment>(&command.record);
    // The record holds TooShortCommand when the section headers do not fit, and the segment then
    // adds nothing to the view.
    if (!segment) return {};
    const bool is64 = view_.is64;
    // Starts over on the command's own bytes, just behind the fixed fields, where the first
    // section header lies.
    Cursor cursor(command.bytes, is64 ? SEGMENT_COMMAND_SIZE_64 : SEGMENT_COMMAND_SIZE_32);
    for (uint32_t i = 0; i < segment->nsects; ++i) {
      MachoSection section = read_section(cursor, is64);
      // An offset of 0 normally means that nothing is stored, except in a segment that itself
      // starts the file. With offset 0, a section in a segment at file offset 0 with a nonzero
      // filesize has data, while one in a segment at 0x4000 has none. Zero-fill sections have none
      // whatever their offset.
      section.has_file_data = !is_zero_fill(section_type(section.flags)) &&
                              (section.offset != 0 || (segment->fileoff == 0 && segment->filesize != 0));
      // Sections of all segments go into one list in command order, the order in which a symbol's
      // n_sect numbers them from 1.
      view_.sections.push_back(section);
    }
    view_.segments.push_back(*segment);
    return {};
  }

  Result<> read_symtab(const LoadCommandRef& command) {
    const auto* symtab = std::get_if<SymtabCommand>(&command.record);
    if (!symtab) return {};
    // Set only for a command that decoded, so one too short for its fields leaves the way open for
    // a later one.
    symtab_seen_ = true;
    const bool is64 = view_.is64;
    const uint64_t entry_size = is64 ? NLIST_SIZE_64 : NLIST_SIZE_32;
    // The product is computed in 64 bits. The check has to come before the reserve below, so that
    // memory is set aside only for entries the file really holds: 1000 symbols of a 64-bit file
    // need 16000 bytes behind symoff.
    if (!view_.file.contains(symtab->symoff, symtab->nsyms * entry_size)) return format_error(SYMTAB_ERROR);
    Cursor entries(view_.file, symtab->symoff);
    view_.symbols.reserve(symtab->nsyms);
    for (uint32_t i = 0; i < symtab->nsyms; ++i) {
      MachoSymbol symbol;
      symbol.n_strx = entries.u32();
      symbol.n_type = entries.u8();
      symbol.n_sect = entries.u8();
      symbol.n_desc = entries.u16();
      symbol.n_value = entries.word(is64);
      view_.symbols.push_back(symbol);
    }
    // Kept as start and end, with the sum in 64 bits: 0xfffffff0 plus 0x20 gives 0x100000010
    // instead of wrapping to 0x10.
    view_.strings = ByteRange{symtab->stroff, uint64_t{symtab->stroff} + symtab->strsize};
    return {};
  }

  MachoView view_;
  // Makes the first decodable symbol table the one that counts; later ones stay in the command
  // list only.
  bool symtab_seen_ = false;
};

}  // namespace

// Decodes one command from a reader that spans exactly that command, as the walk over the table
// provides. Size checks go by the reader's size rather than by cmdsize, and the offset is only
// recorded, not used for reading.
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

Bytes name16_bytes(const Name16& field) {
  // A name that fills all 16 bytes has no NUL; the search then ends at the end of the field and
  // the full 16 bytes are returned. "__TEXT" gives 6.
  auto nul = std::find(field.begin(), field.end(), uint8_t{0});
  return Bytes(field.data(), static_cast<size_t>(nul - field.begin()));
}

Result<MachoView> parse_macho(Bytes data, bool is64) {
  uint64_t header_size = is64 ? MACH_HEADER_SIZE_64 : MACH_HEADER_SIZE_32;
  if (data.size() < header_size) return format_error(HEADER_SIZE_ERROR);
  uint32_t native = is64 ? MH_MAGIC_64 : MH_MAGIC;
  // The magic is tried as little-endian first. If it does not match, swapped means big-endian and
  // is passed on as the byte order of the file's reader.
  bool swapped = ByteReader(data, false).u32(0) != native;
  // Also refuses a file of the other width, since only the magic that goes with is64 is accepted.
  if (swapped && ByteReader(data, true).u32(0) != native) return format_error(HEADER_MAGIC_ERROR);
  Parser parser(ByteReader(data, swapped), is64);
  Result<> read = parser.read_commands();
  // Reached by a failed symbol table, not by a broken command table, whose error travels inside
  // the view.
  if (!read.ok()) return read.error();
  return parser.take();
}

}  // namespace tessel
