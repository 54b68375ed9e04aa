#include "elf/tree/debug_input.hpp"

#include <optional>
#include <vector>

#include "base/text.hpp"
#include "elf/read/compressed_sections.hpp"
#include "elf/read/relocated_section.hpp"

namespace tessel {
namespace {

// The bytes of a debug section to decode when they are not the file's own: decompressed,
// and in a relocatable file with its relocations applied. Nothing when the file's own
// bytes are the ones; a stream that does not decompress is shown in the section's
// `compression` text and leaves the section out (an empty copy).
std::optional<std::vector<uint8_t>> debug_section_copy(const ElfView& elf, uint64_t index, std::string_view name,
                                                       Bytes bytes) {
  std::optional<std::vector<uint8_t>> copy;
  if (std::optional<Result<CompressedSection>> compressed = compressed_section(elf, elf.sections[index], name, bytes)) {
    Result<std::vector<uint8_t>> decompressed =
        compressed->ok() ? decompressed_bytes(**compressed) : Result<std::vector<uint8_t>>(compressed->error());
    copy = decompressed.ok() ? std::move(decompressed).value() : std::vector<uint8_t>();
  }
  if (!copy) {
    std::vector<uint8_t> own(bytes.begin(), bytes.end());
    if (apply_data_relocations(elf, index, own)) copy = std::move(own);
  } else {
    apply_data_relocations(elf, index, *copy);
  }
  return copy;
}

}  // namespace

std::string debug_section_name(std::string_view name) {
  constexpr std::string_view zdebug = ".zdebug";
  if (name.starts_with(zdebug)) return ".debug" + std::string(name.substr(zdebug.size()));
  return std::string(name);
}

DwarfInput elf_debug_input(const ElfView& elf) {
  DwarfInput input{{}, {}, static_cast<uint8_t>(elf.is64 ? 8 : 4), elf.file.big_endian()};
  for (uint64_t i = 0; i < elf.sections.size(); ++i) {
    const ElfSectionHeader& section = elf.sections[i];
    if (section.type == SHT_NOBITS) continue;
    auto raw_name = elf_string(elf.section_names, section.name);
    auto bytes = elf.file.bytes(section.offset, section.size);
    if (!raw_name || !bytes) continue;
    const std::string_view name = utf8_prefix_view(*raw_name);
    const std::string decoded_name = debug_section_name(name);
    if (!dwarf_section_key(decoded_name)) continue;
    DwarfSection found{decoded_name, *bytes};
    if (std::optional<std::vector<uint8_t>> copy = debug_section_copy(elf, i, name, *bytes)) {
      input.copies.push_back(std::make_shared<const std::vector<uint8_t>>(std::move(*copy)));
      found.bytes = Bytes(*input.copies.back());
      found.shown = *bytes;
    }
    input.sections.push_back(std::move(found));
  }
  return input;
}

}  // namespace tessel
