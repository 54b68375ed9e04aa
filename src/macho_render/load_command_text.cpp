/*
 * Turns the raw bytes of Mach-O load commands into aligned label-and-value text, one function per
 * command layout. Each command function starts a Cursor at offset 0, takes cmd and cmdsize through
 * read_head, then reads the remaining fields in the order they lie in the structure, so the order
 * of reads is what ties a value to its label. Layouts that print a looked-up name can serve
 * several command numbers, while the others print a fixed name. Strings are reached through an
 * offset counted from the start of the command, and a string that cannot be read leaves the caller
 * with no text at all.
 */
#include "macho_render/load_command_text.hpp"

#include "macho_render/section_text.hpp"
#include "macho_render/text_layout.hpp"
#include "macho_render/version_text.hpp"
#include "reader/macho_constants.hpp"

namespace tessel {

namespace {

constexpr NamedValue PLATFORMS[] = {
    {1, "MACOS"},         {2, "IOS"},            {3, "TVOS"},
    {4, "WATCHOS"},       {5, "BRIDGEOS"},       {6, "MACCATALYST"},
    {7, "IOSSIMULATOR"},  {8, "TVOSSIMULATOR"},  {9, "WATCHOSSIMULATOR"},
    {10, "DRIVERKIT"},    {11, "XROS"},          {12, "XROSSIMULATOR"},
};

constexpr NamedValue TOOLS[] = {{1, "clang"}, {2, "swift"}, {3, "LD"}};

struct CommandHead {
  uint32_t cmd;
  uint32_t cmdsize;
};

// Moves the caller's cursor past both words, so the next read starts at byte 8, the first field
// specific to the command.
CommandHead read_head(Cursor& cursor) {
  const uint32_t cmd = cursor.u32();
  const uint32_t cmdsize = cursor.u32();
  return {cmd, cmdsize};
}

// The string at `offset` of a command followed by that offset.
std::optional<std::string> command_string_with_offset(const ByteReader& command, uint32_t offset) {
  // The offset counts from the first byte of the command, cmd included, so the whole command is
  // passed and not just what follows the cursor.
  std::optional<std::string> text = load_command_string(command.data(), offset);
  if (!text) return std::nullopt;
  return *text + " (offset " + dec(offset) + ")";
}


}  // namespace

// A number missing from the table becomes "unsupported", and the number itself does not appear in
// the text.
std::string load_command_name(uint32_t cmd) { return name_or(LOAD_COMMAND_NAMES, cmd, "unsupported"); }

// Platform 2 gives "2" in numeric form and "IOS" in symbolic form; 13 is not in the table and
// gives "unknown".
std::string platform_text(uint32_t platform, bool symbolic) {
  if (!symbolic) return dec(platform);
  return name_or(PLATFORMS, platform, "unknown");
}

std::string tool_text(uint32_t tool, bool symbolic) {
  if (!symbolic) return dec(tool);
  return name_or(TOOLS, tool, "unknown tool");
}

std::string uuid_text(Bytes sixteen_bytes) {
  static constexpr char UPPER_HEX_DIGITS[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < sixteen_bytes.size(); ++i) {
    // Hyphens go in front of bytes 4, 6, 8 and 10, which splits 16 bytes into the usual groups of
    // 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    // High nibble first: byte 0x3f adds '3' and then 'F'.
    text.push_back(UPPER_HEX_DIGITS[sixteen_bytes[i] >> 4]);
    text.push_back(UPPER_HEX_DIGITS[sixteen_bytes[i] & 0xf]);
  }
  return text;
}

std::optional<std::string> load_command_string(Bytes command, uint32_t offset) {
  // The byte order flag makes no difference here, because looking for a NUL works on single bytes.
  std::optional<Bytes> bytes = ByteReader(command, false).c_string(offset);
  if (!bytes) return std::nullopt;
  return utf8_prefix(*bytes);
}

std::string segment_command_text(const ByteReader& command, bool symbolic) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  // The name fills a fixed field of 16 bytes and has no NUL when all 16 are used, so it is read as
  // a field and not as a C string.
  const std::string segname = name_field_text(cursor.bytes(16));
  // LC_SEGMENT_64 stores the next four fields as 64-bit values and LC_SEGMENT as 32-bit ones. The
  // fields from maxprot on are 32-bit in both, so a wrong choice here would misplace everything
  // that follows.
  const bool is64 = head.cmd == LC_SEGMENT_64;
  const uint64_t vmaddr = cursor.word(is64);
  const uint64_t vmsize = cursor.word(is64);
  const uint64_t fileoff = cursor.word(is64);
  const uint64_t filesize = cursor.word(is64);
  const uint32_t maxprot = cursor.u32();
  const uint32_t initprot = cursor.u32();
  const uint32_t nsects = cursor.u32();
  const uint32_t flags = cursor.u32();
  return labelled_lines({
      {"      cmd ", load_command_name(head.cmd)},
      {"  cmdsize ", dec(head.cmdsize)},
      {"  segname ", segname},
      {"   vmaddr ", hex16(vmaddr)},
      {"   vmsize ", hex16(vmsize)},
      {"  fileoff ", dec(fileoff)},
      {" filesize ", dec(filesize)},
      {"  maxprot ", protection_text(maxprot, symbolic)},
      {" initprot ", protection_text(initprot, symbolic)},
      {"   nsects ", dec(nsects)},
      {"    flags ", segment_flags_text(flags, symbolic)},
  });
}

std::string symtab_command_text(const ByteReader& command) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  const uint32_t symoff = cursor.u32();
  const uint32_t nsyms = cursor.u32();
  const uint32_t stroff = cursor.u32();
  const uint32_t strsize = cursor.u32();
  return labelled_lines({
      {"     cmd ", "LC_SYMTAB"},
      {" cmdsize ", dec(head.cmdsize)},
      {"  symoff ", dec(symoff)},
      {"   nsyms ", dec(nsyms)},
      {"  stroff ", dec(stroff)},
      {" strsize ", dec(strsize)},
  });
}

// The 18 fields after the head are all 32-bit, so the structure takes 8 + 18 * 4 = 80 bytes and a
// table of labels is enough to describe it.
std::string dysymtab_command_text(const ByteReader& command) {
  static constexpr std::string_view FIELD_LABELS[] = {
      "      ilocalsym ", "      nlocalsym ", "     iextdefsym ", "     nextdefsym ",
      "      iundefsym ", "      nundefsym ", "         tocoff ", "           ntoc ",
      "      modtaboff ", "        nmodtab ", "   extrefsymoff ", "    nextrefsyms ",
      " indirectsymoff ", "  nindirectsyms ", "      extreloff ", "        nextrel ",
      "      locreloff ", "        nlocrel ",
  };
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  // The fixed command name is part of the label, which leaves the value of the first line empty.
  std::string text = labelled_lines({
      {"            cmd LC_DYSYMTAB", ""},
      {"        cmdsize ", dec(head.cmdsize)},
  });
  // Each pass consumes one field, so the labels must stay in structure order; a label added,
  // dropped or moved would put wrong names on the values after it.
  for (std::string_view label : FIELD_LABELS) {
    text += labelled_lines({{label, dec(cursor.u32())}});
  }
  return text;
}

std::optional<std::string> dylib_command_text(const ByteReader& command, bool symbolic) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  // Reading the offset moves the cursor to byte 12, but fetching the string goes through `command`
  // and leaves the cursor alone, so the timestamp is read next.
  std::optional<std::string> name = command_string_with_offset(command, cursor.u32());
  if (!name) return std::nullopt;
  const uint32_t timestamp = cursor.u32();
  const uint32_t current_version = cursor.u32();
  const uint32_t compatibility_version = cursor.u32();
  // Labels are aligned in two groups: the first four are 14 characters wide, the two version
  // labels 22.
  return labelled_lines({
      {"          cmd ", load_command_name(head.cmd)},
      {"      cmdsize ", dec(head.cmdsize)},
      {"         name ", *name},
      {"   time stamp ", time_stamp_text(timestamp)},
      {"      current version ", dylib_version_text(current_version, symbolic)},
      {"compatibility version ", dylib_version_text(compatibility_version, symbolic)},
  });
}

std::optional<std::string> dylinker_command_text(const ByteReader& command) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  // The offset is the only fixed field after the head, so a string stored right behind it has
  // offset 12 and shows as "/usr/lib/dyld (offset 12)", for example.
  std::optional<std::string> name = command_string_with_offset(command, cursor.u32());
  if (!name) return std::nullopt;
  return labelled_lines({
      {"     cmd ", load_command_name(head.cmd)},
      {" cmdsize ", dec(head.cmdsize)},
      {"    name ", *name},
  });
}

std::string uuid_command_text(const ByteReader& command) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  const Bytes uuid = cursor.bytes(16);
  return labelled_lines({
      {"     cmd ", load_command_name(head.cmd)},
      {" cmdsize ", dec(head.cmdsize)},
      {"    uuid ", uuid_text(uuid)},
  });
}

// Several commands share this pair of offset and size, which is why the name is looked up from
// cmd.
std::string linkedit_data_command_text(const ByteReader& command) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  const uint32_t dataoff = cursor.u32();
  const uint32_t datasize = cursor.u32();
  return labelled_lines({
      {"      cmd ", load_command_name(head.cmd)},
      {"  cmdsize ", dec(head.cmdsize)},
      {"  dataoff ", dec(dataoff)},
      {" datasize ", dec(datasize)},
  });
}

// Five pairs of offset and size follow the head, ten 32-bit fields in all, read in the order of
// the labels.
std::string dyld_info_command_text(const ByteReader& command) {
  static constexpr std::string_view FIELD_LABELS[] = {
      "     rebase_off ",    "    rebase_size ", "       bind_off ",
      "      bind_size ",    "  weak_bind_off ", " weak_bind_size ",
      "  lazy_bind_off ",    " lazy_bind_size ", "     export_off ",
      "    export_size ",
  };
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  std::string text = labelled_lines({
      {"            cmd ", load_command_name(head.cmd)},
      {"        cmdsize ", dec(head.cmdsize)},
  });
  for (std::string_view label : FIELD_LABELS) {
    text += labelled_lines({{label, dec(cursor.u32())}});
  }
  return text;
}

std::string entry_point_command_text(const ByteReader& command) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  // Both fields are 64-bit whatever the word size of the file, so no is64 choice is needed; they
  // start at bytes 8 and 16.
  const uint64_t entryoff = cursor.u64();
  const uint64_t stacksize = cursor.u64();
  return labelled_lines({
      {"       cmd ", load_command_name(head.cmd)},
      {"   cmdsize ", dec(head.cmdsize)},
      {"  entryoff ", dec(entryoff)},
      {" stacksize ", dec(stacksize)},
  });
}

std::string source_version_command_text(const ByteReader& command, bool symbolic) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  const uint64_t version = cursor.u64();
  return labelled_lines({
      {"      cmd ", load_command_name(head.cmd)},
      {"  cmdsize ", dec(head.cmdsize)},
      {"  version ", source_version_text(version, symbolic)},
  });
}

std::string build_tool_text(const BuildToolVersion& tool, bool symbolic) {
  return labelled_lines({
      {"    tool ", tool_text(tool.tool, symbolic)},
      {" version ", version_text(tool.version, symbolic)},
  });
}

// The tool entries come decoded from the caller; this function reads only the fixed part of the
// command. The ntools line shows the stored count, not the size of `tools`, so the two have to be
// kept in step by the caller.
std::string build_version_command_text(const ByteReader& command,
                                       const std::vector<BuildToolVersion>& tools, bool symbolic) {
  Cursor cursor(command, 0);
  const CommandHead head = read_head(cursor);
  const uint32_t platform = cursor.u32();
  const uint32_t minos = cursor.u32();
  const uint32_t sdk = cursor.u32();
  const uint32_t ntools = cursor.u32();
  const std::string head_text = labelled_lines({
      {"     cmd LC_BUILD_VERSION", ""},
      {" cmdsize ", dec(head.cmdsize)},
      {"platform ", platform_text(platform, symbolic)},
      {"   minos ", version_text(minos, symbolic)},
      {"     sdk ", version_text(sdk, symbolic)},
      {"  ntools ", dec(ntools)},
  });
  std::vector<std::string> tool_texts;
  for (const BuildToolVersion& tool : tools) tool_texts.push_back(build_tool_text(tool, symbolic));
  // Each tool text already ends in a newline, so joining with another one leaves an empty line
  // between two tools. The first tool follows the ntools line directly.
  return head_text + join(tool_texts, "\n");
}

}  // namespace tessel
