// The hardening report: one verdict per field with the evidence it rests on, for
// ELF and thin Mach-O files. Pure functions of the decoded facts.
#pragma once

#include <string>
#include <vector>

#include "base/sink.hpp"
#include "summary/read/elf_hardening.hpp"
#include "summary/read/decoded_file.hpp"
#include "summary/read/macho_hardening.hpp"

namespace tessel {

// The verdicts by field name, in report order: what `hardening` and the rolled-up
// `index/hardening` both show.
struct HardeningField {
  std::string name;
  std::string value;
  std::string evidence;
};
std::vector<HardeningField> elf_hardening_fields(const ElfHardening& facts);
std::vector<HardeningField> macho_hardening_fields(const MachoHardening& facts);
std::vector<HardeningField> hardening_fields(DecodedFile file);

// "name  value  evidence" lines, one per field, under a title line.
void append_hardening(Sink& sink, const std::vector<HardeningField>& fields);

}  // namespace tessel
