/*
 * Turns a list of load commands into directories. In Plain mode a command is shown as its own
 * structure; otherwise the symbol tables and linkedit commands are expanded into the data they
 * point to, and segments are left out. Names are made before any size check, so a truncated
 * command still gets a directory with an error in it. The size checks come before the builders,
 * which then read fixed fields unchecked. Command kinds that are not decoded get a placeholder and
 * are recorded in the context's unsupported items.
 */
#include "macho/load_command_entries.hpp"

#include <memory>
#include <optional>

#include "base/text.hpp"
#include "format/entries.hpp"
#include "macho/code_signature_entries.hpp"
#include "macho/symbol_table_entries.hpp"
#include "macho_render/data_in_code.hpp"
#include "macho_render/load_command_text.hpp"
#include "macho_render/section_text.hpp"
#include "reader/macho_constants.hpp"

namespace tessel {

namespace {

// Two 32-bit fields per tool. The 64-bit type matters: it widens the multiplication in
// build_tools, where a 32-bit product of 0x20000001 tools would wrap around to 8 and pass the
// check.
constexpr uint64_t BUILD_TOOL_SIZE = 8;

constexpr char ID_DYLIB_SIZE_ERROR[] = "cannot read LD_IC_DYLIB";
constexpr char BUILD_TOOLS_ERROR[] = "Cannot read BuildToolVersion";
constexpr char STRING_OFFSET_ERROR[] = "Invalid load command string offset";
constexpr char NOT_SUPPORTED_TEXT[] = "Not supported yet";
constexpr char DATA_OUTSIDE_ERROR[] = "Load command data is outside the file";

bool is_segment(uint32_t cmd) { return cmd == LC_SEGMENT || cmd == LC_SEGMENT_64; }

std::string segment_name(const LoadCommandRef& command) {
  // The name field follows cmd and cmdsize and has the same place in 32-bit and 64-bit segments. A
  // command too short to hold it gives an empty name, since no size has been checked yet.
  auto field = command.bytes.bytes(8, 16);
  return field ? name_field_text(*field) : std::string();
}

std::string entry_name(const LoadCommandRef& command, uint64_t index, uint64_t count) {
  return entry_index(index, count) + " " + load_command_name(command.cmd);
}

// Segment commands add their segment's name, when it has one.
std::string plain_entry_name(const LoadCommandRef& command, uint64_t index, uint64_t count) {
  std::string name = entry_name(command, index, count);
  if (!is_segment(command.cmd)) return name;
  std::string segname = segment_name(command);
  // A segment called __TEXT adds " (__TEXT)" to the name. The segment of an object file usually
  // has no name and gets no parentheses.
  return segname.empty() ? name : name + " (" + segname + ")";
}

std::vector<Node> raw_only(std::string text) {
  std::vector<Node> files;
  files.push_back(file_node("raw", std::move(text)));
  return files;
}

// Both parameters are strings, so swapping them would compile and put each text under the wrong
// file name.
std::vector<Node> both_forms(std::string symbolic_text, std::string numeric_text) {
  std::vector<Node> files;
  files.push_back(file_node("human_readable", std::move(symbolic_text)));
  files.push_back(file_node("raw", std::move(numeric_text)));
  return files;
}

// Builds the files of a command, or the size error when it is shorter than `min_size`.
template <typename Builder>
std::vector<Node> sized(const ByteReader& command, uint64_t min_size, Builder builder) {
  // This check is what lets the builders dereference fixed fields directly, as build_tools does. A
  // new builder that reads further needs a larger `min_size` or its own test.
  if (command.size() < min_size) return error_entry(COMMAND_SIZE_ERROR);
  return builder(command);
}

std::vector<Node> segment_files(const ByteReader& command) {
  return both_forms(segment_command_text(command, true), segment_command_text(command, false));
}

std::vector<Node> dylib_files(const ByteReader& command) {
  auto symbolic_text = dylib_command_text(command, true);
  auto numeric_text = dylib_command_text(command, false);
  // Either text missing means that the string offset is unusable, so the error takes the place of
  // both files.
  if (!symbolic_text || !numeric_text) return error_entry(STRING_OFFSET_ERROR);
  return both_forms(std::move(*symbolic_text), std::move(*numeric_text));
}

std::vector<Node> dylinker_files(const ByteReader& command) {
  auto text = dylinker_command_text(command);
  if (!text) return error_entry(STRING_OFFSET_ERROR);
  return raw_only(std::move(*text));
}

std::vector<Node> source_version_files(const ByteReader& command) {
  return both_forms(source_version_command_text(command, true), source_version_command_text(command, false));
}

// The tool entries that follow the fixed part; nothing when they do not fit in the command.
std::optional<std::vector<BuildToolVersion>> build_tools(const ByteReader& command) {
  // The last field of the fixed part, readable because sized() has already required
  // BUILD_VERSION_COMMAND_SIZE bytes. The same check keeps the subtraction below from going under
  // zero.
  uint32_t ntools = *command.u32(20);
  // The fixed part takes 24 bytes, so a 32-byte command has room for one tool: a count of 1
  // passes, and 2 needs 16 bytes and fails. A count of 0 passes and gives an empty list, which is
  // not an error. The test also bounds the loop by the command's real length.
  if (ntools * BUILD_TOOL_SIZE > command.size() - BUILD_VERSION_COMMAND_SIZE) return std::nullopt;
  std::vector<BuildToolVersion> tools;
  Cursor cursor(command, BUILD_VERSION_COMMAND_SIZE);
  for (uint32_t i = 0; i < ntools; ++i) {
    BuildToolVersion tool;
    tool.tool = cursor.u32();
    tool.version = cursor.u32();
    tools.push_back(tool);
  }
  return tools;
}

std::vector<Node> build_version_files(const ByteReader& command) {
  auto tools = build_tools(command);
  if (!tools) return error_entry(BUILD_TOOLS_ERROR);
  return both_forms(build_version_command_text(command, *tools, true),
                    build_version_command_text(command, *tools, false));
}

// The placeholder of a command kind that is not decoded; `feature` is recorded.
std::vector<Node> unsupported_files(std::string feature, UnsupportedItems& unsupported) {
  // Recorded while the tree is built, whether or not the placeholder is ever read.
  unsupported.add(std::move(feature));
  std::vector<Node> files;
  files.push_back(file_node("unsupported", NOT_SUPPORTED_TEXT));
  return files;
}

std::vector<Node> plain_files(const LoadCommandRef& command, const MachoContext& macho) {
  const ByteReader& bytes = command.bytes;
  // Wraps a function that returns one text into a builder that sized() can call.
  auto raw = [](auto render) {
    return [render](const ByteReader& b) { return raw_only(render(b)); };
  };
  // These commands share one layout, so they are handled together before the switch and have no
  // cases in it.
  if (is_linkedit_data_command(command.cmd)) {
    return sized(bytes, LINKEDIT_DATA_COMMAND_SIZE, raw(linkedit_data_command_text));
  }
  switch (command.cmd) {
    case LC_SEGMENT:
      return sized(bytes, SEGMENT_COMMAND_SIZE_32, segment_files);
    case LC_SEGMENT_64:
      return sized(bytes, SEGMENT_COMMAND_SIZE_64, segment_files);
    case LC_SYMTAB:
      return sized(bytes, SYMTAB_COMMAND_SIZE, raw(symtab_command_text));
    case LC_DYSYMTAB:
      return sized(bytes, DYSYMTAB_COMMAND_SIZE, raw(dysymtab_command_text));
    case LC_ID_DYLIB:
      // Checked here and not through sized(), because this command reports its own message when it
      // is too short.
      if (bytes.size() < DYLIB_COMMAND_SIZE) return error_entry(ID_DYLIB_SIZE_ERROR);
      return dylib_files(bytes);
    case LC_LOAD_DYLIB:
    case LC_LAZY_LOAD_DYLIB:
    case LC_LOAD_WEAK_DYLIB:
    case LC_REEXPORT_DYLIB:
    case LC_LOAD_UPWARD_DYLIB:
      return sized(bytes, DYLIB_COMMAND_SIZE, dylib_files);
    case LC_LOAD_DYLINKER:
    case LC_ID_DYLINKER:
    case LC_DYLD_ENVIRONMENT:
      return sized(bytes, DYLINKER_COMMAND_SIZE, dylinker_files);
    case LC_UUID:
      return sized(bytes, UUID_COMMAND_SIZE, raw(uuid_command_text));
    case LC_DYLD_INFO:
    case LC_DYLD_INFO_ONLY:
      return sized(bytes, DYLD_INFO_COMMAND_SIZE, raw(dyld_info_command_text));
    case LC_SOURCE_VERSION:
      return sized(bytes, SOURCE_VERSION_COMMAND_SIZE, source_version_files);
    case LC_BUILD_VERSION:
      return sized(bytes, BUILD_VERSION_COMMAND_SIZE, build_version_files);
    case LC_MAIN:
      return sized(bytes, ENTRY_POINT_COMMAND_SIZE, raw(entry_point_command_text));
    default:
      // Commands with no case above, such as LC_RPATH, end here, and the command's name becomes
      // part of the recorded feature.
      return unsupported_files("load command " + load_command_name(command.cmd), macho.unsupported);
  }
}

// The data range of a linkedit-data command, read with the file's byte order; nothing
// when it is not inside the file.
std::optional<ByteReader> linkedit_data(const LoadCommandRef& command, const MachoContext& macho) {
  // Skips cmd and cmdsize. The caller must have checked the command's size, as linkedit_entries
  // does.
  Cursor cursor(command.bytes, 8);
  const uint32_t dataoff = cursor.u32();
  const uint32_t datasize = cursor.u32();
  return macho.data.sub(dataoff, datasize);
}

// The dereference relies on the size check in linkedit_entries, which runs before linkedit_files
// calls this.
uint32_t linkedit_data_offset(const LoadCommandRef& command) { return *command.bytes.u32(8); }

Node blank_file(std::string name) { return file_node(std::move(name), std::string(BLANK_FILE_TEXT)); }

// One line per function start, one per name where the address has names.
Node functions_list_file(std::shared_ptr<const DisasmContext> disasm) {
  // The source is empty because the lines come from the disassembly context, not from the bytes of
  // the command's table. Capturing the shared pointer keeps the context and its names available to
  // the callback.
  return lazy_file("functions.list", {}, [disasm](Sink& sink) -> Result<> {
    std::string& out = sink.out();
    bool first_line = true;
    auto add_line = [&](uint64_t address, const std::string_view* name) {
      // The line break goes before each line but the first, so the text does not end with one.
      if (!first_line) out.push_back('\n');
      first_line = false;
      out.append("0x");
      append_hex_digits(out, address, 16);
      if (name != nullptr) out.append(": ").append(*name);
    };
    for (uint64_t offset : disasm->function_starts()) {
      // Function starts are relative to the text address: an offset of 0x3f50 with text at
      // 0x100000000 gives 0x100003f50, which is the form the symbol map is keyed by.
      const uint64_t address = offset + disasm->text_address;
      auto names = disasm->symbols.names_by_address.find(address);
      // An address that is absent and one with an empty list of names are treated alike, so a
      // function start still gets its line without a name.
      if (names == disasm->symbols.names_by_address.end() || names->second.empty()) {
        add_line(address, nullptr);
      } else {
        for (const std::string_view& name : names->second) add_line(address, &name);
      }
      sink.checkpoint();
    }
    return {};
  });
}

Node data_in_code_file(std::string name, ByteReader table, bool symbolic) {
  return lazy_file(std::move(name), table.data(), [table, symbolic](Sink& sink) -> Result<> {
    // The table is decoded anew for each form, inside the callback, so neither file costs anything
    // until it is read.
    sink.out().append(data_in_code_table_text(decode_data_in_code(table), symbolic));
    return {};
  });
}

// The files of a detailed linkedit-data command whose data lies inside the file.
std::vector<Node> linkedit_files(const LoadCommandRef& command, const ByteReader& data,
                                 const std::shared_ptr<const DisasmContext>& disasm) {
  const uint32_t dataoff = linkedit_data_offset(command);
  EntryList files;
  // Code signatures come before the test for empty data, so an empty one still gets its hex dump
  // and signature entries and not the "empty" file.
  if (command.cmd == LC_CODE_SIGNATURE) {
    files.add(hex_dump_file("data.hex", data.data(), dataoff));
    files.add(code_signature_entries(data.data(), dataoff));
    return files.take();
  }
  if (data.size() == 0) {
    files.add(blank_file("empty"));
    return files.take();
  }
  // Added before any decoding, so the bytes stay visible when decoding fails. Split info, export
  // tries and chained fixups get nothing beyond this dump here.
  files.add(hex_dump_file("data.hex", data.data(), dataoff));
  if (command.cmd == LC_FUNCTION_STARTS) {
    // The function starts were decoded into the context earlier, so their error is taken from
    // there.
    if (disasm->function_starts_error) {
      files.add_error(*disasm->function_starts_error);
    } else {
      files.add(functions_list_file(disasm));
    }
  } else if (command.cmd == LC_DATA_IN_CODE) {
    files.add(data_in_code_file("table.human_readable", data, true));
    files.add(data_in_code_file("table.raw", data, false));
  }
  return files.take();
}

std::vector<Node> linkedit_entries(const LoadCommandRef& command, const MachoContext& macho,
                                   const std::shared_ptr<const DisasmContext>& disasm) {
  // Everything after this reads the offset and size fields without checking again, so this test
  // has to stay first.
  if (command.cmdsize < LINKEDIT_DATA_COMMAND_SIZE) return error_entry(COMMAND_SIZE_ERROR);
  auto data = linkedit_data(command, macho);
  if (!data) {
    return error_entry(command.cmd == LC_FUNCTION_STARTS ? FUNCTION_STARTS_OUTSIDE_ERROR : DATA_OUTSIDE_ERROR);
  }
  return linkedit_files(command, *data, disasm);
}

// The detailed directory of a command; nothing for segment commands.
std::optional<Node> detailed_entry(const LoadCommandRef& command, std::string name, const MachoContext& macho,
                                   const std::shared_ptr<const DisasmContext>& disasm) {
  switch (command.cmd) {
    case LC_SEGMENT:
    case LC_SEGMENT_64:
      // The caller adds no directory for this command, but its number stays used. With a segment
      // at position 0 and a symbol table at position 1, the only directory is numbered for
      // position 1.
      return std::nullopt;
    case LC_SYMTAB:
      // symtab_entry is reached only with a command of full size; a short one keeps its directory
      // and shows the error inside.
      if (command.cmdsize < SYMTAB_COMMAND_SIZE) return dir_node(std::move(name), error_entry(COMMAND_SIZE_ERROR));
      return symtab_entry(command, std::move(name), macho);
    case LC_DYSYMTAB:
      if (command.cmdsize < DYSYMTAB_COMMAND_SIZE) return dir_node(std::move(name), error_entry(COMMAND_SIZE_ERROR));
      return dysymtab_entry(command, std::move(name), macho);
    case LC_CODE_SIGNATURE:
    case LC_SEGMENT_SPLIT_INFO:
    case LC_FUNCTION_STARTS:
    case LC_DATA_IN_CODE:
    case LC_DYLD_EXPORTS_TRIE:
    case LC_DYLD_CHAINED_FIXUPS:
      return dir_node(std::move(name), linkedit_entries(command, macho, disasm));
    default:
      return dir_node(std::move(name),
                      unsupported_files("detailed load command 64 " + load_command_name(command.cmd), macho.unsupported));
  }
}

}  // namespace

std::vector<Node> load_command_entries(const std::vector<LoadCommandRef>& commands, const MachoContext& macho,
                                       const std::shared_ptr<const DisasmContext>& disasm, LoadCommandMode mode) {
  std::vector<Node> entries;
  entries.reserve(commands.size());
  // The count covers all commands, including those that get no directory, so a command's number is
  // the same in either mode.
  const uint64_t count = commands.size();
  for (uint64_t i = 0; i < count; ++i) {
    const LoadCommandRef& command = commands[i];
    if (mode == LoadCommandMode::Plain) {
      entries.push_back(dir_node(plain_entry_name(command, i, count), plain_files(command, macho)));
    } else if (auto entry = detailed_entry(command, entry_name(command, i, count), macho, disasm)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

}  // namespace tessel
