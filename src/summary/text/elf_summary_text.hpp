// The texts of an ELF file's summary: its section and segment tables and its hardening
// report. Pure functions of the decoded file.
#pragma once

#include "base/sink.hpp"
#include "elf/read/view.hpp"
#include "summary/read/elf_hardening.hpp"

namespace tessel {

// One row per section header, index 0 included: index, name, type, address, offset
// (hex), size (decimal), flags as readelf -S's key letters.
void append_elf_sections(Sink& sink, const ElfView& elf);
// One row per program header, ending in the names of the sections the segment holds.
void append_elf_segments(Sink& sink, const ElfView& elf);

// The verdicts of the hardening report by field name, in report order: what
// `hardening` and the rolled-up `index/hardening` both show.
struct HardeningField {
  std::string name;
  std::string value;
  std::string evidence;
};
std::vector<HardeningField> elf_hardening_fields(const ElfHardening& facts);

// "name  value  evidence" lines, one per field.
void append_hardening(Sink& sink, const std::vector<HardeningField>& fields);

}  // namespace tessel
