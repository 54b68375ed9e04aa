/*
 * Turns the load command list into directories, in command order and in one of two modes. Plain
 * mode visits the decoded record of a command and renders its fields as text. The other mode
 * switches on the command number and shows the data that the command points at: symbol tables,
 * linkedit tables or a bare hex dump. A command that cannot be read gets an error entry in its own
 * directory, so the rest are still listed. Kinds without a decoding are recorded in the shared
 * list of unsupported items. Decoded tables and function lists are written by lazy nodes, which
 * capture what they need by value.
 */
#include "macho/tree/load_command_entries.hpp"

#include <memory>
#include <optional>
#include <variant>

#include "base/text.hpp"
#include "entries/entries.hpp"
#include "macho/tree/code_signature_entries.hpp"
#include "macho/tree/dyld_info_entries.hpp"
#include "macho/tree/dsym_entries.hpp"
#include "macho/tree/symbol_table_entries.hpp"
#include "macho/text/command_fields_text.hpp"
#include "macho/text/data_in_code_text.hpp"
#include "macho/text/load_command_text.hpp"
#include "macho/text/optimization_hints_text.hpp"
#include "macho/text/section_text.hpp"
#include "macho/read/constants.hpp"
#include "macho/read/data_in_code.hpp"
#include "macho/read/optimization_hints.hpp"

namespace tessel {

namespace {

constexpr char ID_DYLIB_SIZE_ERROR[] = "cannot read LD_IC_DYLIB";
constexpr char BUILD_TOOLS_ERROR[] = "Cannot read BuildToolVersion";
constexpr char STRING_OFFSET_ERROR[] = "Invalid load command string offset";
constexpr char NOT_SUPPORTED_TEXT[] = "Not supported yet";
constexpr char DATA_OUTSIDE_ERROR[] = "Load command data is outside the file";

bool is_segment(uint32_t cmd) { return cmd == LC_SEGMENT || cmd == LC_SEGMENT_64; }

std::string segment_name(const LoadCommandRef& command) {
  // A segment command too short for its record holds another alternative. It gets an empty name
  // here, and plain_entry_name then leaves out the parentheses.
  const auto* segment = std::get_if<MachoSegment>(&command.record);
  return segment ? name_field_text(segment->segname) : std::string();
}

std::string entry_name(const LoadCommandRef& command, uint64_t index, uint64_t count) {
  return entry_index(index, count) + " " + load_command_name(command.cmd);
}

// Segment commands add their segment's name, when it has one.
std::string plain_entry_name(const LoadCommandRef& command, uint64_t index, uint64_t count) {
  std::string name = entry_name(command, index, count);
  if (!is_segment(command.cmd)) return name;
  std::string segname = segment_name(command);
  return segname.empty() ? name : name + " (" + segname + ")";
}

std::vector<Node> raw_only(std::string text) {
  std::vector<Node> files;
  files.push_back(file_node("raw", std::move(text)));
  return files;
}

// Both arguments are plain strings, so a swapped call would compile and put each text under the
// wrong name: the symbolic one comes first.
std::vector<Node> both_forms(std::string symbolic_text, std::string numeric_text) {
  std::vector<Node> files;
  files.push_back(file_node("human_readable", std::move(symbolic_text)));
  files.push_back(file_node("raw", std::move(numeric_text)));
  return files;
}

// The placeholder of a command kind that is not decoded; `feature` is recorded.
std::vector<Node> unsupported_files(std::string feature, UnsupportedItems& unsupported) {
  unsupported.add(std::move(feature));
  std::vector<Node> files;
  files.push_back(file_node("unsupported", NOT_SUPPORTED_TEXT));
  return files;
}

// The files of a command in the plain list, by its decoded record.
struct PlainFiles {
  // Both members are references, so the visitor must not outlive the command or the context.
  // plain_files uses it within a single std::visit call.
  const LoadCommandRef& command;
  const MachoContext& macho;

  // A kind without a public definition: its head and its bytes, and a record of it.
  std::vector<Node> operator()(std::monostate) const {
    // `unsupported` is a reference member, so it can be added to even through a const context.
    macho.unsupported.add("load command " + load_command_name(command.cmd));
    std::vector<Node> files = raw_only(bare_command_text(command));
    // The dump counts from the command's own offset, so its addresses are positions in the file.
    files.push_back(hex_dump_file("command.hex", command.bytes.data(), command.offset));
    return files;
  }
  // A command too short for its record gives an error entry alone. What can be told about it is
  // part of the message, as there is no raw file beside it.
  std::vector<Node> operator()(const TooShortCommand& too_short) const {
    const std::string what = command.cmd == LC_ID_DYLIB ? ID_DYLIB_SIZE_ERROR : COMMAND_SIZE_ERROR;
    return error_entry(what + ": " + too_short_command_text(command, too_short));
  }
  std::vector<Node> operator()(const MachoSegment& segment) const {
    return both_forms(segment_command_text(command, segment, true), segment_command_text(command, segment, false));
  }
  std::vector<Node> operator()(const SymtabCommand& symtab) const { return raw_only(symtab_command_text(command, symtab)); }
  std::vector<Node> operator()(const DysymtabCommand& dysymtab) const {
    return raw_only(dysymtab_command_text(command, dysymtab));
  }
  std::vector<Node> operator()(const LinkeditDataCommand& data) const {
    return raw_only(linkedit_data_command_text(command, data));
  }
  std::vector<Node> operator()(const DylibCommand& dylib) const {
    auto symbolic_text = dylib_command_text(command, dylib, true);
    auto numeric_text = dylib_command_text(command, dylib, false);
    // One unreadable string fails both forms together, so the directory never holds one form
    // without the other.
    if (!symbolic_text || !numeric_text) return error_entry(STRING_OFFSET_ERROR);
    return both_forms(std::move(*symbolic_text), std::move(*numeric_text));
  }
  std::vector<Node> operator()(const DylinkerCommand& dylinker) const {
    auto text = dylinker_command_text(command, dylinker);
    if (!text) return error_entry(STRING_OFFSET_ERROR);
    return raw_only(std::move(*text));
  }
  std::vector<Node> operator()(const UuidCommand& uuid) const {
    std::vector<Node> files = raw_only(uuid_command_text(command, uuid));
    // The search for a dSYM starts from the file's path, so a file planned without one gets no
    // `debug_file`. Adding the node does not search yet; that happens when it is read.
    if (!macho.plan.file_path.empty()) files.push_back(dsym_file(macho.plan, uuid.uuid));
    return files;
  }
  std::vector<Node> operator()(const DyldInfoCommand& info) const {
    std::vector<Node> files = raw_only(dyld_info_command_text(command, info));
    // The tables follow the raw text in the same directory. The returned vector lives until the
    // loop ends, so its nodes can be moved out.
    for (Node& file : dyld_info_files(info, macho)) files.push_back(std::move(file));
    return files;
  }
  std::vector<Node> operator()(const EntryPointCommand& entry) const {
    return raw_only(entry_point_command_text(command, entry));
  }
  std::vector<Node> operator()(const SourceVersionCommand& source) const {
    return both_forms(source_version_command_text(command, source, true),
                      source_version_command_text(command, source, false));
  }
  std::vector<Node> operator()(const BuildVersionCommand& build) const {
    // Without a readable tool list the whole command becomes an error, even though its fixed
    // fields were decoded.
    if (!build.tools) return error_entry(BUILD_TOOLS_ERROR);
    return both_forms(build_version_command_text(command, build, true),
                      build_version_command_text(command, build, false));
  }
  std::vector<Node> operator()(const EncryptionInfoCommand& encryption) const {
    return raw_only(encryption_info_command_text(command, encryption));
  }
  std::vector<Node> operator()(const NoteCommand& note) const { return raw_only(note_command_text(command, note)); }
  std::vector<Node> operator()(const StringCommand& string) const {
    return raw_or_string_error(string_command_text(command, string));
  }
  std::vector<Node> operator()(const VersionMinCommand& version) const {
    return both_forms(version_min_command_text(command, version, true),
                      version_min_command_text(command, version, false));
  }
  std::vector<Node> operator()(const ThreadCommand& thread) const {
    // The layout of the saved registers depends on the CPU, which the command does not name, so it
    // comes from the file's header.
    const uint32_t cputype = macho.symbols->view().header.cputype;
    return both_forms(thread_command_text(command, thread, cputype, true),
                      thread_command_text(command, thread, cputype, false));
  }
  std::vector<Node> operator()(const StringListCommand& list) const {
    return raw_only(string_list_command_text(command, list));
  }
  std::vector<Node> operator()(const FilesetEntryCommand& entry) const {
    return raw_or_string_error(fileset_entry_command_text(command, entry));
  }
  std::vector<Node> operator()(const RoutinesCommand& routines) const {
    return raw_only(routines_command_text(command, routines));
  }
  std::vector<Node> operator()(const PreboundDylibCommand& prebound) const {
    return raw_or_string_error(prebound_dylib_command_text(command, prebound));
  }
  std::vector<Node> operator()(const TwolevelHintsCommand& hints) const {
    return raw_only(twolevel_hints_command_text(command, hints));
  }
  std::vector<Node> operator()(const FvmlibCommand& fvmlib) const {
    return raw_or_string_error(fvmlib_command_text(command, fvmlib));
  }
  std::vector<Node> operator()(const SymsegCommand& symseg) const {
    return raw_only(symseg_command_text(command, symseg));
  }
  std::vector<Node> operator()(const PrebindChecksumCommand& checksum) const {
    return raw_only(prebind_cksum_command_text(command, checksum));
  }
  // A kind that has a name but no fields to show. Unlike the std::monostate case, it adds no hex
  // dump and is not recorded as unsupported.
  std::vector<Node> operator()(const BareCommand&) const { return raw_only(bare_command_text(command)); }

  // The text of a command that names a string, or the error of a string that cannot be read.
  static std::vector<Node> raw_or_string_error(std::optional<std::string> text) {
    // Nothing stands for a string offset that cannot be followed. Commands whose text may fail
    // this way and that have a single form come through here.
    if (!text) return error_entry(STRING_OFFSET_ERROR);
    return raw_only(std::move(*text));
  }
};

std::vector<Node> plain_files(const LoadCommandRef& command, const MachoContext& macho) {
  // PlainFiles has no catch-all overload, so a record type added to the variant needs its own
  // overload there. PlainDataPlace differs: its template takes whatever it does not list.
  return std::visit(PlainFiles{command, macho}, command.record);
}

Node blank_file(std::string name) { return file_node(std::move(name), std::string(BLANK_FILE_TEXT)); }

// One line per function start, one per name where the address has names.
Node functions_list_file(std::shared_ptr<const DisasmContext> disasm) {
  // The lambda holds a share of the disassembly context, which therefore lives until the list is
  // produced, however late that is.
  return lazy_file("functions.list", {}, [disasm](Sink& sink) -> Result<> {
    std::string& out = sink.out();
    bool first_line = true;
    auto add_line = [&](uint64_t address, const std::string_view* name) {
      // The line break goes before each line but the first, so the list does not end with one.
      if (!first_line) out.push_back('\n');
      first_line = false;
      out.append("0x");
      append_hex_digits(out, address, 16);
      if (name != nullptr) out.append(": ").append(column_name(*name));
    };
    for (uint64_t offset : disasm->function_starts()) {
      // Starts are offsets from __TEXT, while names are keyed by address: offset 0x3f50 over a
      // __TEXT at 0x100000000 is looked up as 0x100003f50. Thumb starts already had bit 0 cleared
      // by split_thumb_starts, so their addresses are even here.
      const uint64_t address = offset + disasm->text_address;
      auto names = disasm->symbols.names_by_address.find(address);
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
  // The reader is captured by value and carries the byte order along. The table is decoded when
  // the node is produced, separately for the symbolic and the numeric form.
  return lazy_file(std::move(name), table.data(), [table, symbolic](Sink& sink) -> Result<> {
    sink.out().append(data_in_code_table_text(decode_data_in_code(table), symbolic));
    return {};
  });
}

// Takes bare bytes instead of a reader, because decode_optimization_hints is given no byte order.
// As with the data-in-code table, each form decodes the hints for itself.
Node optimization_hints_file(std::string name, Bytes data, bool symbolic) {
  return lazy_file(std::move(name), data, [data, symbolic](Sink& sink) -> Result<> {
    sink.out().append(optimization_hints_text(decode_optimization_hints(data), symbolic));
    return {};
  });
}

// The files of a detailed linkedit-data command whose data lies inside the file.
std::vector<Node> linkedit_files(const LoadCommandRef& command, uint32_t dataoff, const ByteReader& data,
                                 const MachoContext& macho, const std::shared_ptr<const DisasmContext>& disasm) {
  EntryList files;
  // Handled before the test for empty data, so an empty signature also goes to
  // code_signature_entries and gets no `empty` file. The whole file is passed along because the
  // code slots hash its pages.
  if (command.cmd == LC_CODE_SIGNATURE) {
    files.add(hex_dump_file("data.hex", data.data(), dataoff));
    files.add(code_signature_entries(data.data(), dataoff, macho.data.data()));
    return files.take();
  }
  // Returns early so that the decoders below are never given an empty range; the `empty` file
  // shows that the command was read and has no data.
  if (data.size() == 0) {
    files.add(blank_file("empty"));
    return files.take();
  }
  // The dump comes first for all remaining kinds. Those without a branch below, such as
  // LC_SEGMENT_SPLIT_INFO and LC_ATOM_INFO, get nothing else.
  files.add(hex_dump_file("data.hex", data.data(), dataoff));
  if (command.cmd == LC_FUNCTION_STARTS) {
    // make_disasm_context has already decoded the starts, so its list or its error is used here
    // and nothing is decoded a second time. The dump above stays even when the decoding failed.
    if (disasm->function_starts_error) {
      files.add_error(disasm->function_starts_error->message);
    } else {
      files.add(functions_list_file(disasm));
    }
  } else if (command.cmd == LC_DATA_IN_CODE) {
    files.add(data_in_code_file("table.human_readable", data, true));
    files.add(data_in_code_file("table.raw", data, false));
  } else if (command.cmd == LC_DYLD_EXPORTS_TRIE) {
    files.add(exports_file(data, dataoff, macho));
  } else if (command.cmd == LC_DYLD_CHAINED_FIXUPS) {
    files.add(chained_fixups_files(data, dataoff, macho));
  } else if (command.cmd == LC_LINKER_OPTIMIZATION_HINT) {
    files.add(optimization_hints_file("hints.human_readable", data.data(), true));
    files.add(optimization_hints_file("hints.raw", data.data(), false));
  }
  return files.take();
}

std::vector<Node> linkedit_entries(const LoadCommandRef& command, const MachoContext& macho,
                                   const std::shared_ptr<const DisasmContext>& disasm) {
  // The command number alone does not prove that the record was decoded: a command cut short
  // carries its number but another alternative.
  const auto* fields = std::get_if<LinkeditDataCommand>(&command.record);
  if (!fields) return error_entry(COMMAND_SIZE_ERROR);
  auto data = macho.data.sub(fields->dataoff, fields->datasize);
  if (!data) {
    // Function starts use the same message that make_disasm_context records for them, so both
    // places report the fault in the same words.
    return error_entry(command.cmd == LC_FUNCTION_STARTS ? FUNCTION_STARTS_OUTSIDE_ERROR : DATA_OUTSIDE_ERROR);
  }
  return linkedit_files(command, fields->dataoff, *data, macho, disasm);
}

// Where the data of a command lies that points at data but has no decoding of it.
struct PlainData {
  uint64_t offset;
  uint64_t size;
};

struct PlainDataPlace {
  std::optional<PlainData> operator()(const EncryptionInfoCommand& encryption) const {
    return PlainData{encryption.cryptoff, encryption.cryptsize};
  }
  std::optional<PlainData> operator()(const NoteCommand& note) const { return PlainData{note.offset, note.size}; }
  std::optional<PlainData> operator()(const SymsegCommand& symseg) const {
    return PlainData{symseg.offset, symseg.size};
  }
  std::optional<PlainData> operator()(const TwolevelHintsCommand& hints) const {
    // Each hint takes 4 bytes. The product is formed in 64 bits, since 0x40000000 hints make
    // 0x100000000 bytes, which would wrap to 0 in 32 bits and pass for empty data.
    return PlainData{hints.offset, uint64_t{4} * hints.nhints};
  }
  // Overload resolution prefers the exact overloads above, so this one takes only the other
  // records, TooShortCommand among them.
  template <typename Other>
  std::optional<PlainData> operator()(const Other&) const {
    return std::nullopt;
  }
};

// The hex dump of the data of a command that has no decoding of it.
std::vector<Node> plain_data_entries(const LoadCommandRef& command, const MachoContext& macho) {
  std::optional<PlainData> place = std::visit(PlainDataPlace{}, command.record);
  // detailed_entry sends only kinds that have a place for their data, so a missing place means
  // that the record was not decoded.
  if (!place) return error_entry(COMMAND_SIZE_ERROR);
  std::optional<Bytes> data = macho.data.bytes(place->offset, place->size);
  if (!data) return error_entry(DATA_OUTSIDE_ERROR);
  std::vector<Node> files;
  // A range of size 0 inside the file is no error and gets the `empty` file, as in linkedit_files.
  files.push_back(data->empty() ? blank_file("empty") : hex_dump_file("data.hex", *data, place->offset));
  return files;
}

// The detailed directory of a command; nothing for segment commands.
std::optional<Node> detailed_entry(const LoadCommandRef& command, std::string name, const MachoContext& macho,
                                   const std::shared_ptr<const DisasmContext>& disasm) {
  // Chosen by command number, not by record type, because many kinds share LinkeditDataCommand.
  // Each case therefore still has to test, here or in its helper, that the record has the expected
  // type.
  switch (command.cmd) {
    case LC_SEGMENT:
    case LC_SEGMENT_64:
      // Nothing is not an error here: it makes load_command_entries leave the command out
      // altogether.
      return std::nullopt;
    case LC_SYMTAB:
      if (const auto* symtab = std::get_if<SymtabCommand>(&command.record)) {
        // `name` is moved from here or in the error return below, but never in both, since this
        // branch returns.
        return symtab_entry(*symtab, std::move(name), macho);
      }
      return dir_node(std::move(name), error_entry(COMMAND_SIZE_ERROR));
    case LC_DYSYMTAB:
      if (const auto* dysymtab = std::get_if<DysymtabCommand>(&command.record)) {
        return dysymtab_entry(*dysymtab, std::move(name), macho);
      }
      return dir_node(std::move(name), error_entry(COMMAND_SIZE_ERROR));
    case LC_CODE_SIGNATURE:
    case LC_SEGMENT_SPLIT_INFO:
    case LC_FUNCTION_STARTS:
    case LC_DATA_IN_CODE:
    case LC_DYLD_EXPORTS_TRIE:
    case LC_DYLD_CHAINED_FIXUPS:
    case LC_DYLIB_CODE_SIGN_DRS:
    case LC_LINKER_OPTIMIZATION_HINT:
    case LC_ATOM_INFO:
      return dir_node(std::move(name), linkedit_entries(command, macho, disasm));
    case LC_ENCRYPTION_INFO:
    case LC_ENCRYPTION_INFO_64:
    case LC_NOTE:
    case LC_SYMSEG:
    case LC_TWOLEVEL_HINTS:
      return dir_node(std::move(name), plain_data_entries(command, macho));
    default:
      // Kinds that plain mode renders in full, such as LC_UUID, end up here as well when no case
      // above gives them a detailed form. The directory is kept, with a placeholder in it, and the
      // kind is recorded.
      return dir_node(std::move(name),
                      unsupported_files("detailed load command 64 " + load_command_name(command.cmd), macho.unsupported));
  }
}

}  // namespace

// Plain mode gives one directory per command, while the other mode may give fewer. Index and count
// come from the full list in both modes, so a command has the same number in each: with a segment
// at index 0 and a symbol table at index 1, the detailed list holds only the entry numbered for
// index 1.
std::vector<Node> load_command_entries(const std::vector<LoadCommandRef>& commands, const MachoContext& macho,
                                       const std::shared_ptr<const DisasmContext>& disasm, LoadCommandMode mode) {
  std::vector<Node> entries;
  entries.reserve(commands.size());
  const uint64_t count = commands.size();
  for (uint64_t i = 0; i < count; ++i) {
    const LoadCommandRef& command = commands[i];
    if (mode == LoadCommandMode::Plain) {
      // Texts of the plain form are rendered right here, from the command's record; only nodes
      // such as `debug_file` put their work off until they are read.
      entries.push_back(dir_node(plain_entry_name(command, i, count), plain_files(command, macho)));
    } else if (auto entry = detailed_entry(command, entry_name(command, i, count), macho, disasm)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

}  // namespace tessel
