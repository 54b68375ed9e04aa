// What the listing of each code section is given: where it splits and the names of its
// pieces, and in the annotated form the names after operands and the relocation lines.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/plan_options.hpp"
#include "disasm/disasm.hpp"
#include "elf/read/view.hpp"

namespace tessel {

class ElfListingInputs {
 public:
  // `sources` gives the source lines of the annotated form; none for relocatable files,
  // whose debug information is not relocated.
  ElfListingInputs(std::shared_ptr<const ElfView> view, const PlanOptions& options,
                   std::shared_ptr<const SourceLines> sources);

  std::shared_ptr<const DisasmSymbols> symbols(uint64_t section) const;
  // Reads the section's relocations, so it is called when the listing is produced.
  std::shared_ptr<const ListingNotes> notes(uint64_t section) const;

 private:
  std::shared_ptr<const ElfView> view_;
  bool annotated_;
  std::shared_ptr<const SourceLines> sources_;
  std::unordered_map<uint64_t, std::shared_ptr<const DisasmSymbols>> functions_;
  // One table for the file; one per section in relocatable files, whose sections all
  // start at address zero.
  std::shared_ptr<const TargetNames> file_targets_;
  std::unordered_map<uint64_t, std::shared_ptr<const TargetNames>> section_targets_;
  // The SHT_REL and SHT_RELA sections that patch each section of a relocatable file.
  std::unordered_map<uint64_t, std::vector<uint64_t>> relocations_of_;
};

}  // namespace tessel
