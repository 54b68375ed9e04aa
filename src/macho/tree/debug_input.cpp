/*
 * Collects the DWARF sections of a Mach-O file, with its pointer size and byte order, for the
 * DWARF reader.
 */
#include "macho/tree/debug_input.hpp"

#include "base/text.hpp"

namespace tessel {

DwarfInput macho_debug_input(const MachoView& view) {
  DwarfInput input{{}, {}, static_cast<uint8_t>(view.is64 ? 8 : 4), view.file.big_endian()};
  for (const MachoSection& section : view.sections) {
    const std::string name = utf8_prefix(name16_bytes(section.sectname));
    auto bytes = view.file.bytes(section.offset, section.size);
    // A section is skipped, not reported, when its bytes cannot be read or its name has no DWARF
    // key.
    if (!section.has_file_data || !bytes || !dwarf_section_key(name)) continue;
    input.sections.push_back(DwarfSection{name, *bytes});
  }
  return input;
}

}  // namespace tessel
