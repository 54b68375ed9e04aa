/*
 * Turns one relocation section into a readable and a raw file. The section is read once, up front,
 * and unsupported types are recorded then; both callbacks share that result and the view through
 * shared_ptr, so they stay valid after this function returns.
 */
#include "elf/tree/relocation_entries.hpp"

#include "elf/text/relocation_text.hpp"
#include "elf/read/relocations.hpp"

namespace tessel {

void add_relocation_files(std::shared_ptr<const ElfView> elf, const ElfSectionHeader& section,
                          std::vector<Node>& children, UnsupportedItems& unsupported) {
  auto relocations = std::make_shared<const ElfRelocationSection>(relocation_section(*elf, section));
  record_relocation_unsupported(*relocations, *elf, unsupported);
  for (bool human : {true, false}) {
    children.push_back(lazy_file(human ? "relocations.human_readable" : "relocations.raw",
                                 relocations->bytes.data(), [relocations, elf, human](Sink& sink) -> Result<> {
                                   append_relocations(sink, *relocations, *elf, human);
                                   return {};
                                 }));
  }
}

}  // namespace tessel
