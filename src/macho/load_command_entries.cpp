#include "macho/load_command_entries.hpp"

#include "fsmacho/macho_printer.hpp"

namespace tessel {

namespace {

constexpr uint32_t LC_LOAD_DYLIB = 0xc;
constexpr uint32_t LC_ID_DYLIB = 0xd;
constexpr uint32_t LC_LOAD_DYLINKER = 0xe;
constexpr uint32_t LC_ID_DYLINKER = 0xf;
constexpr uint32_t LC_UUID = 0x1b;
constexpr uint32_t LC_CODE_SIGNATURE = 0x1d;
constexpr uint32_t LC_SEGMENT_SPLIT_INFO = 0x1e;
constexpr uint32_t LC_LAZY_LOAD_DYLIB = 0x20;
constexpr uint32_t LC_DYLD_INFO = 0x22;
constexpr uint32_t LC_DYLD_ENVIRONMENT = 0x27;
constexpr uint32_t LC_DATA_IN_CODE = 0x29;
constexpr uint32_t LC_SOURCE_VERSION = 0x2a;
constexpr uint32_t LC_DYLIB_CODE_SIGN_DRS = 0x2b;
constexpr uint32_t LC_LINKER_OPTIMIZATION_HINT = 0x2e;
constexpr uint32_t LC_BUILD_VERSION = 0x32;
constexpr uint32_t LC_LOAD_WEAK_DYLIB = 0x80000018;
constexpr uint32_t LC_REEXPORT_DYLIB = 0x8000001f;
constexpr uint32_t LC_DYLD_INFO_ONLY = 0x80000022;
constexpr uint32_t LC_LOAD_UPWARD_DYLIB = 0x80000023;
constexpr uint32_t LC_MAIN = 0x80000028;
constexpr uint32_t LC_DYLD_EXPORTS_TRIE = 0x80000033;
constexpr uint32_t LC_DYLD_CHAINED_FIXUPS = 0x80000034;

constexpr uint64_t SEGMENT_COMMAND_SIZE_32 = 56;
constexpr uint64_t SEGMENT_COMMAND_SIZE_64 = 72;
constexpr uint64_t SYMTAB_COMMAND_SIZE = 24;
constexpr uint64_t DYSYMTAB_COMMAND_SIZE = 80;
constexpr uint64_t DYLIB_COMMAND_SIZE = 24;
constexpr uint64_t DYLINKER_COMMAND_SIZE = 12;
constexpr uint64_t UUID_COMMAND_SIZE = 24;
constexpr uint64_t LINKEDIT_DATA_COMMAND_SIZE = 16;
constexpr uint64_t DYLD_INFO_COMMAND_SIZE = 48;
constexpr uint64_t SOURCE_VERSION_COMMAND_SIZE = 16;
constexpr uint64_t BUILD_VERSION_COMMAND_SIZE = 24;
constexpr uint64_t ENTRY_POINT_COMMAND_SIZE = 24;
constexpr uint64_t BUILD_TOOL_SIZE = 8;

constexpr char COMMAND_SIZE_ERROR[] = "Cannot read command: Invalid Mach-O command size";
constexpr char ID_DYLIB_SIZE_ERROR[] = "cannot read LD_IC_DYLIB";
constexpr char BUILD_TOOLS_ERROR[] = "Cannot read BuildToolVersion";
constexpr char STRING_OFFSET_ERROR[] = "Invalid load command string offset";
constexpr char NOT_SUPPORTED_TEXT[] = "Not supported yet";

bool is_segment(uint32_t cmd) { return cmd == LC_SEGMENT || cmd == LC_SEGMENT_64; }

std::string segment_name(const LoadCommandRef& command) {
  auto field = command.bytes.bytes(8, 16);
  return field ? name_field_text(*field) : std::string();
}

std::string entry_name(const LoadCommandRef& command, uint64_t index, uint64_t count) {
  std::string name = entry_index(index, count) + " " + load_command_name(command.cmd);
  if (!is_segment(command.cmd)) return name;
  std::string segname = segment_name(command);
  return segname.empty() ? name : name + " (" + segname + ")";
}

std::vector<Node> raw_only(std::string text) {
  std::vector<Node> files;
  files.push_back(file_node("raw", std::move(text)));
  return files;
}

std::vector<Node> both_forms(std::string symbolic_text, std::string numeric_text) {
  std::vector<Node> files;
  files.push_back(file_node("human_readable", std::move(symbolic_text)));
  files.push_back(file_node("raw", std::move(numeric_text)));
  return files;
}

// Builds the files of a command, or the size error when it is shorter than `min_size`.
template <typename Builder>
std::vector<Node> sized(const ByteReader& command, uint64_t min_size, Builder builder) {
  if (command.size() < min_size) return error_entry(COMMAND_SIZE_ERROR);
  return builder(command);
}

std::vector<Node> segment_files(const ByteReader& command) {
  return both_forms(segment_command_text(command, true), segment_command_text(command, false));
}

std::vector<Node> dylib_files(const ByteReader& command) {
  auto symbolic_text = dylib_command_text(command, true);
  auto numeric_text = dylib_command_text(command, false);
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
  uint32_t ntools = *command.u32(20);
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

std::vector<Node> unsupported_files(uint32_t cmd, MountContext& mount) {
  mount.add_unsupported("load command " + load_command_name(cmd));
  std::vector<Node> files;
  files.push_back(file_node("unsupported", NOT_SUPPORTED_TEXT));
  return files;
}

std::vector<Node> plain_files(const LoadCommandRef& command, const MachoContext& macho) {
  const ByteReader& bytes = command.bytes;
  auto raw = [](auto render) {
    return [render](const ByteReader& b) { return raw_only(render(b)); };
  };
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
    case LC_CODE_SIGNATURE:
    case LC_SEGMENT_SPLIT_INFO:
    case LC_FUNCTION_STARTS:
    case LC_DATA_IN_CODE:
    case LC_DYLIB_CODE_SIGN_DRS:
    case LC_LINKER_OPTIMIZATION_HINT:
    case LC_DYLD_EXPORTS_TRIE:
    case LC_DYLD_CHAINED_FIXUPS:
      return sized(bytes, LINKEDIT_DATA_COMMAND_SIZE, raw(linkedit_data_command_text));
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
      return unsupported_files(command.cmd, macho.mount);
  }
}

}  // namespace

std::vector<Node> load_command_entries(const std::vector<LoadCommandRef>& commands, const MachoContext& macho,
                                       const DisasmContext&, LoadCommandMode) {
  std::vector<Node> entries;
  entries.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    entries.push_back(dir_node(entry_name(commands[i], i, commands.size()), plain_files(commands[i], macho)));
  }
  return entries;
}

}  // namespace tessel
