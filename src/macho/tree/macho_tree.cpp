/*
 * Assembles the top-level entries of a thin Mach-O file's tree and maps a CPU type to the
 * disassembler its listings use. build_macho_tree prepares two inputs, a MachoContext and a
 * DisasmContext, and completes the second before it is frozen behind a shared const pointer that
 * the command and segment entries both receive. When the load command table does not fit, error
 * entries stand in for the two directories that depend on it, while the header and the summary
 * remain.
 */
#include "macho/tree/macho_tree.hpp"

#include "dwarf/tree/debug_files.hpp"
#include "macho/tree/code_ranges.hpp"
#include "macho/tree/listing_targets.hpp"
#include "macho/tree/relocation_entries.hpp"
#include "macho/tree/load_command_entries.hpp"
#include "macho/tree/provenance_records.hpp"
#include "macho/tree/context.hpp"
#include "macho/tree/dsym_entries.hpp"
#include "macho/tree/segment_entries.hpp"
#include "macho/text/header_text.hpp"
#include "macho/read/constants.hpp"
#include "summary/tree/summary_tree.hpp"

namespace tessel {

namespace {

Node header_entry(const MachoView& view) {
  std::vector<Node> files;
  files.push_back(file_node("header.raw", header_text(view.header, false)));
  files.push_back(file_node("header.human_readable", header_text(view.header, true)));
  return dir_node(view.is64 ? "00 Header (mach-o, 64bit)" : "00 Header (mach-o, 32bit)", std::move(files));
}

// The file's own line information, else that of its dSYM bundle.
std::shared_ptr<const SourceLines> listing_sources(const MachoView& view, const MachoContext& macho,
                                                   const PlanOptions& options) {
  if (macho.debug && macho.debug->has_line_information()) return macho.debug->source_lines();
  return dsym_sources(view, options);
}

}  // namespace

// A cputype without a case leaves the switch and yields nullopt, so callers have to test the
// result; add_listing of the segment entries reports such a CPU as unsupported and writes no
// listing.
std::optional<DisasmEngine> macho_disasm_engine(uint32_t cputype) {
  switch (cputype) {
    case CPU_TYPE_X86: return DisasmEngine{DisasmArch::X86_32, NameStyle::MachO};
    case CPU_TYPE_X86_64: return DisasmEngine{DisasmArch::X86_64, NameStyle::MachO};
    case CPU_TYPE_ARM64:
    case CPU_TYPE_ARM64_32: return DisasmEngine{DisasmArch::Arm64, NameStyle::MachO};
    case CPU_TYPE_ARM: return DisasmEngine{DisasmArch::Arm, NameStyle::MachO};
    // PowerPC code of Mach-O files is big endian.
    case CPU_TYPE_PPC: return DisasmEngine{DisasmArch::Ppc32, NameStyle::MachO, true, true};
    case CPU_TYPE_PPC64: return DisasmEngine{DisasmArch::Ppc64, NameStyle::MachO, true, true};
  }
  return std::nullopt;
}

std::vector<Node> build_macho_tree(std::shared_ptr<const MachoView> view, UnsupportedItems& unsupported,
                                   const PlanOptions& options) {
  const LoadCommandTable& table = view->load_commands;
  DisasmContext listing_input = make_disasm_context(*view, table.commands);
  MachoContext macho = make_macho_context(view, table.commands, unsupported, options);
  // The ranges are computed from listing_input itself, so make_disasm_context has to fill it
  // first, and the result has to be stored before the move into `disasm` below.
  listing_input.symbols.ranges =
      macho_code_ranges(*view, table.commands, listing_input, !options.plain_listings);
  if (!options.plain_listings) {
    // The flag and the notes are set together: section_notes dereferences `notes` whenever
    // `annotated` is true.
    listing_input.annotated = true;
    listing_input.notes =
        std::make_shared<const ListingNotes>(ListingNotes{macho_target_names(macho), kext_relocation_notes(macho),
                                                          listing_sources(*view, macho, options)});
  }
  auto disasm = std::make_shared<const DisasmContext>(std::move(listing_input));

  std::vector<Node> entries;
  entries.push_back(header_entry(*view));
  // This branch reads table.error without a test, so a table that does not fit must carry an
  // error.
  if (!table.table_fits) {
    entries.push_back(dir_node("01 LoadCommands", error_entry(table.error->message)));
    entries.push_back(dir_node("02 Segments", error_entry(table.error->message)));
    entries.push_back(macho_summary_entry(view));
    return entries;
  }
  std::vector<Node> commands = load_command_entries(table.commands, macho, disasm, LoadCommandMode::Plain);
  // Here the table fits but reading it met a fault: the commands in the table stay listed and the
  // error follows them as the last entry.
  if (table.error) commands.push_back(std::move(error_entry(table.error->message).front()));
  entries.push_back(dir_or_empty_file("01 LoadCommands", std::move(commands)));
  entries.push_back(dir_or_empty_file(
      "02 Segments", segment_entries(table.commands, view->segments, view->sections, macho, disasm)));
  entries.push_back(macho_summary_entry(view, provenance_entries(macho_provenance_records(*view, macho.debug.get()))));
  return entries;
}

}  // namespace tessel
