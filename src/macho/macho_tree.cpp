/*
 * Turns a parsed thin Mach-O file into three top-level directories: the header, the load commands
 * and the segments. The disassembly and file contexts are built once from the whole command list,
 * then given to both the command and segment builders. The header is shown even when the command
 * table cannot be read.
 */
#include "macho/macho_tree.hpp"

#include "macho_render/macho_printer.hpp"
#include "macho/load_command_entries.hpp"
#include "macho/macho_context.hpp"
#include "macho/segment_entries.hpp"

namespace tessel {

namespace {

Node header_entry(const MachoView& view) {
  std::vector<Node> files;
  files.push_back(file_node("header.raw", header_text(view.header, false)));
  files.push_back(file_node("header.human_readable", header_text(view.header, true)));
  return dir_node(view.is64 ? "00 Header (mach-o, 64bit)" : "00 Header (mach-o, 32bit)", std::move(files));
}

}  // namespace

std::vector<Node> build_macho_tree(std::shared_ptr<const MachoView> view, MountContext& mount) {
  const LoadCommandTable& table = view->load_commands;
  auto disasm = std::make_shared<const DisasmContext>(make_disasm_context(*view, table.commands));
  MachoContext macho = make_macho_context(view, table.commands, mount);

  std::vector<Node> entries;
  entries.push_back(header_entry(*view));
  // Neither list can be built without the table, so both directories hold its error, which must be
  // set here.
  if (!table.table_fits) {
    entries.push_back(dir_node("01 LoadCommands", error_entry(*table.error)));
    entries.push_back(dir_node("02 Segments", error_entry(*table.error)));
    return entries;
  }
  std::vector<Node> commands = load_command_entries(table.commands, macho, disasm, LoadCommandMode::Plain);
  // Commands read before the error stay listed, and the error node follows them.
  if (table.error) commands.push_back(std::move(error_entry(*table.error).front()));
  entries.push_back(dir_node("01 LoadCommands", std::move(commands)));
  entries.push_back(
      dir_node("02 Segments", segment_entries(table.commands, view->segments, view->sections, macho, disasm)));
  return entries;
}

}  // namespace tessel
