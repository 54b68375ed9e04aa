/*
 * Builds the summary directory of an ELF or Mach-O file as nodes whose text is produced by
 * functions handed to lazy_file. The two public entries list the same five files for their format
 * and let summary_directory add the caller's extra nodes. Most files go through summary_file,
 * which pairs a view with a writer; the ELF sizes file has its own builder because it also needs
 * debug information.
 */
#include "summary/tree/summary_tree.hpp"

#include "dwarf/read/reader.hpp"
#include "dwarf/tree/debug_files.hpp"
#include "elf/read/constants.hpp"
#include "summary/read/debug_sizes.hpp"
#include "summary/read/elf_hardening.hpp"
#include "summary/read/elf_sizes.hpp"
#include "summary/read/macho_hardening.hpp"
#include "summary/read/macho_sizes.hpp"
#include "summary/text/elf_summary_text.hpp"
#include "summary/text/hardening_text.hpp"
#include "summary/text/macho_summary_text.hpp"
#include "summary/text/sizes_svg.hpp"
#include "summary/text/sizes_text.hpp"

namespace tessel {
namespace {

// The lambda holds its own shared_ptr, so the view stays alive as long as the function does. The
// writer must have exactly this signature, which is why the small adapters below exist.
template <typename View>
Node summary_file(std::string name, const std::shared_ptr<const View>& view, void (*append)(Sink&, const View&)) {
  return lazy_file(std::move(name), {}, [view, append](Sink& sink) -> Result<> {
    append(sink, *view);
    return {};
  });
}

void append_elf_hardening(Sink& sink, const ElfView& elf) {
  append_hardening(sink, elf_hardening_fields(elf_hardening(elf)));
}

void append_macho_hardening(Sink& sink, const MachoView& macho) {
  append_hardening(sink, macho_hardening_fields(macho_hardening(macho)));
}


// Computes the sizes afresh rather than sharing them with the "sizes" file; the temporary lives
// until the drawing is done.
void append_elf_sizes_svg(Sink& sink, const ElfView& elf) { append_sizes_svg(sink, elf_sizes(elf)); }

void append_macho_sizes(Sink& sink, const MachoView& macho) { append_sizes(sink, macho_sizes(macho)); }

void append_macho_sizes_svg(Sink& sink, const MachoView& macho) { append_sizes_svg(sink, macho_sizes(macho)); }

// With debug information, the compile units and source files follow the symbols; not
// in a relocatable file, whose sections all start at address 0.
Node elf_sizes_file(const std::shared_ptr<const ElfView>& elf, const std::shared_ptr<const DwarfFiles>& debug) {
  return lazy_file("sizes", {}, [elf, debug](Sink& sink) -> Result<> {
    const FileSizes sizes = elf_sizes(*elf);
    append_sizes(sink, sizes);
    // debug may be null, in which case the text ends after the ordinary levels.
    if (debug && elf->header.type != ET_REL) {
      // The extended sizes are printed from DEBUG_PARENT_LEVELS on, after the tables append_sizes
      // has already written.
      append_size_levels(sink, with_debug_levels(sizes, elf_section_spans(*elf, sizes), debug->reader()),
                         DEBUG_PARENT_LEVELS);
    }
    return {};
  });
}

// The extra nodes follow the fixed files in the order given, and are moved rather than copied.
Node summary_directory(std::vector<Node> files, std::vector<Node> more) {
  for (Node& node : more) files.push_back(std::move(node));
  return dir_node(std::string(SUMMARY_DIRECTORY_NAME), std::move(files));
}

}  // namespace

// Each file takes its own share of elf, so the nodes do not depend on the caller keeping it.
Node elf_summary_entry(std::shared_ptr<const ElfView> elf, std::vector<Node> more,
                       std::shared_ptr<const DwarfFiles> debug) {
  return summary_directory({summary_file("hardening", elf, append_elf_hardening),
                            summary_file("sections", elf, append_elf_sections),
                            summary_file("segments", elf, append_elf_segments), elf_sizes_file(elf, debug),
                            summary_file("sizes.svg", elf, append_elf_sizes_svg)},
                           std::move(more));
}

Node macho_summary_entry(std::shared_ptr<const MachoView> macho, std::vector<Node> more) {
  return summary_directory({summary_file("hardening", macho, append_macho_hardening),
                            summary_file("sections", macho, append_macho_sections),
                            summary_file("segments", macho, append_macho_segments),
                            summary_file("sizes", macho, append_macho_sizes),
                            summary_file("sizes.svg", macho, append_macho_sizes_svg)},
                           std::move(more));
}

}  // namespace tessel
