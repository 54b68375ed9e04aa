/*
 * Builds the text blocks of decoded load commands as label and value pairs handed to
 * labelled_lines. The LoadCommandRef gives cmd and cmdsize, the decoded struct gives the remaining
 * fields, and `symbolic` is passed down to the field texts that have two forms. Dylib and dylinker
 * texts depend on a name string that may be unreadable, and then return nothing instead of a
 * partial block. Labels hold their own leading spaces for alignment, so a renamed label has to
 * keep the width of its neighbours.
 */
#include "macho/text/load_command_text.hpp"

#include "macho/text/constant_names.hpp"
#include "macho/text/section_text.hpp"
#include "macho/text/text_layout.hpp"
#include "macho/text/version_text.hpp"
#include "macho/read/constants.hpp"

namespace tessel {

namespace {

// A number without a row, such as 0 or 13, reads as "unknown" in the symbolic form and stays
// visible only in the numeric one.
constexpr NamedValue PLATFORMS[] = {
    {1, "MACOS"},         {2, "IOS"},            {3, "TVOS"},
    {4, "WATCHOS"},       {5, "BRIDGEOS"},       {6, "MACCATALYST"},
    {7, "IOSSIMULATOR"},  {8, "TVOSSIMULATOR"},  {9, "WATCHOSSIMULATOR"},
    {10, "DRIVERKIT"},    {11, "XROS"},          {12, "XROSSIMULATOR"},
};

constexpr NamedValue TOOLS[] = {{1, "clang"}, {2, "swift"}, {3, "LD"}};

// The name of a command followed by its offset in the command.
std::optional<std::string> command_string_with_offset(const CommandString& name) {
  std::optional<std::string> text = command_string_text(name);
  // An unreadable name is passed on as nothing, which makes the callers drop the whole command
  // text.
  if (!text) return std::nullopt;
  return *text + " (offset " + dec(name.offset) + ")";
}

}  // namespace

std::string load_command_name(uint32_t cmd) {
  if (std::optional<std::string_view> name = find_name(LOAD_COMMAND_NAMES, cmd)) return std::string(*name);
  return "LC_" + hex(cmd);
}

std::string too_short_command_text(const LoadCommandRef& command, const TooShortCommand& too_short) {
  return load_command_name(command.cmd) + " at offset " + dec(command.offset) + ": cmdsize " + dec(command.cmdsize) +
         " is less than the " + dec(too_short.needed) + " bytes of its fixed fields";
}

std::string platform_text(uint32_t platform, bool symbolic) {
  if (!symbolic) return dec(platform);
  return name_or(PLATFORMS, platform, "unknown");
}

std::string tool_text(uint32_t tool, bool symbolic) {
  if (!symbolic) return dec(tool);
  return name_or(TOOLS, tool, "unknown tool");
}

// Writes two upper-case digits per byte, high half first. Hyphens go before bytes 4, 6, 8 and 10,
// which gives groups of 8, 4, 4, 4 and 12 digits for 16 bytes. The loop follows the input's size,
// so a shorter input yields a shorter text and is not read past its end.
std::string uuid_text(Bytes sixteen_bytes) {
  static constexpr char UPPER_HEX_DIGITS[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < sixteen_bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(UPPER_HEX_DIGITS[sixteen_bytes[i] >> 4]);
    text.push_back(UPPER_HEX_DIGITS[sixteen_bytes[i] & 0xf]);
  }
  return text;
}

std::optional<std::string> command_string_text(const CommandString& name) {
  if (!name.bytes) return std::nullopt;
  return utf8_prefix(*name.bytes);
}

// The section count is the one stated by the command; the sections themselves are not written
// here. Addresses and sizes in memory are in hex, file positions and sizes in decimal.
std::string segment_command_text(const LoadCommandRef& command, const MachoSegment& segment, bool symbolic) {
  return labelled_lines({
      {"      cmd ", load_command_name(command.cmd)},
      {"  cmdsize ", dec(command.cmdsize)},
      {"  segname ", name_field_text(segment.segname)},
      {"   vmaddr ", hex16(segment.vmaddr)},
      {"   vmsize ", hex16(segment.vmsize)},
      {"  fileoff ", dec(segment.fileoff)},
      {" filesize ", dec(segment.filesize)},
      {"  maxprot ", protection_text(segment.maxprot, symbolic)},
      {" initprot ", protection_text(segment.initprot, symbolic)},
      {"   nsects ", dec(segment.nsects)},
      {"    flags ", segment_flags_text(segment.flags, symbolic)},
  });
}

// The command name is a literal and command.cmd is not read, so this fits LC_SYMTAB only.
std::string symtab_command_text(const LoadCommandRef& command, const SymtabCommand& symtab) {
  return labelled_lines({
      {"     cmd ", "LC_SYMTAB"},
      {" cmdsize ", dec(command.cmdsize)},
      {"  symoff ", dec(symtab.symoff)},
      {"   nsyms ", dec(symtab.nsyms)},
      {"  stroff ", dec(symtab.stroff)},
      {" strsize ", dec(symtab.strsize)},
  });
}

// Also tied to one command kind; the name is part of the label and the value beside it is empty.
// The fields after cmdsize come in pairs: a start index or file offset, then a count.
std::string dysymtab_command_text(const LoadCommandRef& command, const DysymtabCommand& dysymtab) {
  return labelled_lines({
      {"            cmd LC_DYSYMTAB", ""},
      {"        cmdsize ", dec(command.cmdsize)},
      {"      ilocalsym ", dec(dysymtab.ilocalsym)},
      {"      nlocalsym ", dec(dysymtab.nlocalsym)},
      {"     iextdefsym ", dec(dysymtab.iextdefsym)},
      {"     nextdefsym ", dec(dysymtab.nextdefsym)},
      {"      iundefsym ", dec(dysymtab.iundefsym)},
      {"      nundefsym ", dec(dysymtab.nundefsym)},
      {"         tocoff ", dec(dysymtab.tocoff)},
      {"           ntoc ", dec(dysymtab.ntoc)},
      {"      modtaboff ", dec(dysymtab.modtaboff)},
      {"        nmodtab ", dec(dysymtab.nmodtab)},
      {"   extrefsymoff ", dec(dysymtab.extrefsymoff)},
      {"    nextrefsyms ", dec(dysymtab.nextrefsyms)},
      {" indirectsymoff ", dec(dysymtab.indirectsymoff)},
      {"  nindirectsyms ", dec(dysymtab.nindirectsyms)},
      {"      extreloff ", dec(dysymtab.extreloff)},
      {"        nextrel ", dec(dysymtab.nextrel)},
      {"      locreloff ", dec(dysymtab.locreloff)},
      {"        nlocrel ", dec(dysymtab.nlocrel)},
  });
}

// Several command kinds share this layout, such as LC_LOAD_DYLIB and LC_ID_DYLIB, so the name
// comes from command.cmd. The two version labels are wider than the four above them and line up
// with each other. `symbolic` affects the versions alone; the time stamp has one form here.
std::optional<std::string> dylib_command_text(const LoadCommandRef& command, const DylibCommand& dylib,
                                              bool symbolic) {
  std::optional<std::string> name = command_string_with_offset(dylib.name);
  if (!name) return std::nullopt;
  return labelled_lines({
      {"          cmd ", load_command_name(command.cmd)},
      {"      cmdsize ", dec(command.cmdsize)},
      {"         name ", *name},
      {"   time stamp ", time_stamp_text(dylib.timestamp)},
      {"      current version ", dylib_version_text(dylib.current_version, symbolic)},
      {"compatibility version ", dylib_version_text(dylib.compatibility_version, symbolic)},
  });
}

// The name is looked up from command.cmd, since LC_LOAD_DYLINKER and LC_ID_DYLINKER have the same
// fields.
std::optional<std::string> dylinker_command_text(const LoadCommandRef& command, const DylinkerCommand& dylinker) {
  std::optional<std::string> name = command_string_with_offset(dylinker.name);
  if (!name) return std::nullopt;
  return labelled_lines({
      {"     cmd ", load_command_name(command.cmd)},
      {" cmdsize ", dec(command.cmdsize)},
      {"    name ", *name},
  });
}

std::string uuid_command_text(const LoadCommandRef& command, const UuidCommand& uuid) {
  return labelled_lines({
      {"     cmd ", load_command_name(command.cmd)},
      {" cmdsize ", dec(command.cmdsize)},
      {"    uuid ", uuid_text(uuid.uuid)},
  });
}

// Serves the commands that hold only the place of a blob in the file, such as LC_CODE_SIGNATURE
// and LC_FUNCTION_STARTS; the blob is not read.
std::string linkedit_data_command_text(const LoadCommandRef& command, const LinkeditDataCommand& data) {
  return labelled_lines({
      {"      cmd ", load_command_name(command.cmd)},
      {"  cmdsize ", dec(command.cmdsize)},
      {"  dataoff ", dec(data.dataoff)},
      {" datasize ", dec(data.datasize)},
  });
}

// LC_DYLD_INFO and LC_DYLD_INFO_ONLY share these five offset and size pairs, so the name is looked
// up.
std::string dyld_info_command_text(const LoadCommandRef& command, const DyldInfoCommand& info) {
  return labelled_lines({
      {"            cmd ", load_command_name(command.cmd)},
      {"        cmdsize ", dec(command.cmdsize)},
      {"     rebase_off ", dec(info.rebase_off)},
      {"    rebase_size ", dec(info.rebase_size)},
      {"       bind_off ", dec(info.bind_off)},
      {"      bind_size ", dec(info.bind_size)},
      {"  weak_bind_off ", dec(info.weak_bind_off)},
      {" weak_bind_size ", dec(info.weak_bind_size)},
      {"  lazy_bind_off ", dec(info.lazy_bind_off)},
      {" lazy_bind_size ", dec(info.lazy_bind_size)},
      {"     export_off ", dec(info.export_off)},
      {"    export_size ", dec(info.export_size)},
  });
}

// entryoff is a file offset, not an address in memory, and is written in decimal like the other
// file offsets.
std::string entry_point_command_text(const LoadCommandRef& command, const EntryPointCommand& entry) {
  return labelled_lines({
      {"       cmd ", load_command_name(command.cmd)},
      {"   cmdsize ", dec(command.cmdsize)},
      {"  entryoff ", dec(entry.entryoff)},
      {" stacksize ", dec(entry.stacksize)},
  });
}

std::string source_version_command_text(const LoadCommandRef& command, const SourceVersionCommand& source,
                                        bool symbolic) {
  return labelled_lines({
      {"      cmd ", load_command_name(command.cmd)},
      {"  cmdsize ", dec(command.cmdsize)},
      {"  version ", source_version_text(source.version, symbolic)},
  });
}

std::string build_tool_text(const BuildToolVersion& tool, bool symbolic) {
  return labelled_lines({
      {"    tool ", tool_text(tool.tool, symbolic)},
      {" version ", version_text(tool.version, symbolic)},
  });
}

std::string build_version_command_text(const LoadCommandRef& command, const BuildVersionCommand& build,
                                       bool symbolic) {
  const std::string head_text = labelled_lines({
      {"     cmd LC_BUILD_VERSION", ""},
      {" cmdsize ", dec(command.cmdsize)},
      {"platform ", platform_text(build.platform, symbolic)},
      {"   minos ", version_text(build.minos, symbolic)},
      {"     sdk ", version_text(build.sdk, symbolic)},
      {"  ntools ", dec(build.ntools)},
  });
  std::vector<std::string> tool_texts;
  // When `tools` holds no list, the loop runs zero times and the ntools line still shows the
  // stated count. value_or returns a vector of its own, which lives until the loop ends.
  for (const BuildToolVersion& tool : build.tools.value_or(std::vector<BuildToolVersion>{})) {
    tool_texts.push_back(build_tool_text(tool, symbolic));
  }
  // The newline goes between tool texts only, so with no tools the result is head_text alone.
  return head_text + join(tool_texts, "\n");
}

}  // namespace tessel
