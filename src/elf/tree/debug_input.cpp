/*
 * Gathers the debug sections of an ELF file for the DWARF reader, from a view already parsed or
 * from a path. A section's bytes are used where they lie in the file unless they must be
 * decompressed or relocated; then a changed copy is made, which the input owns. Everything else in
 * the input points into the file, so the file must outlive it. `read_elf_debug_input` sees to that
 * by returning both together, and it is also the reader handed on for split units.
 */
#include "elf/tree/debug_input.hpp"

#include <optional>
#include <vector>

#include "base/text.hpp"
#include "debugfile/debug_file.hpp"
#include "elf/read/compressed_sections.hpp"
#include "elf/read/relocated_section.hpp"
#include "input/private_input.hpp"
#include "input/scratch_file.hpp"

namespace tessel {
namespace {

constexpr uint8_t ELF_CLASS_64 = 2;
constexpr uint64_t ELF_CLASS_OFFSET = 4;

// The bytes of a debug section to decode when they are not the file's own: decompressed,
// and in a relocatable file with its relocations applied. Nothing when the file's own
// bytes are the ones; a stream that does not decompress is shown in the section's
// `compression` text and leaves the section out (an empty copy).
std::optional<std::vector<uint8_t>> debug_section_copy(const ElfView& elf, uint64_t index, std::string_view name,
                                                       Bytes bytes) {
  std::optional<std::vector<uint8_t>> copy;
  // Decompression comes before relocation, because relocation offsets count in the uncompressed
  // bytes.
  if (std::optional<Result<CompressedSection>> compressed = compressed_section(elf, elf.sections[index], name, bytes)) {
    Result<std::vector<uint8_t>> decompressed =
        compressed->ok() ? decompressed_bytes(**compressed) : Result<std::vector<uint8_t>>(compressed->error());
    copy = decompressed.ok() ? std::move(decompressed).value() : std::vector<uint8_t>();
  }
  if (!copy) {
    // The copy is made first, as relocations are written in place; it is dropped again when none
    // were applied, and the file's own bytes serve.
    std::vector<uint8_t> own(bytes.begin(), bytes.end());
    if (apply_data_relocations(elf, index, own)) copy = std::move(own);
  } else {
    apply_data_relocations(elf, index, *copy);
  }
  return copy;
}

}  // namespace

// `.zdebug_info` becomes `.debug_info`; `.debug_info` and `.text` come back unchanged.
std::string debug_section_name(std::string_view name) {
  constexpr std::string_view zdebug = ".zdebug";
  if (name.starts_with(zdebug)) return ".debug" + std::string(name.substr(zdebug.size()));
  return std::string(name);
}

DwarfInput elf_debug_input(const ElfView& elf) {
  DwarfInput input{{}, {}, static_cast<uint8_t>(elf.is64 ? 8 : 4), elf.file.big_endian()};
  for (uint64_t i = 0; i < elf.sections.size(); ++i) {
    const ElfSectionHeader& section = elf.sections[i];
    // Such a section has a size but no bytes in the file, so its range would cover bytes that
    // belong to something else.
    if (section.type == SHT_NOBITS) continue;
    auto raw_name = elf_string(elf.section_names, section.name);
    auto bytes = elf.file.bytes(section.offset, section.size);
    // A section with a bad name offset or an unreadable range is left out, and the others are
    // still read.
    if (!raw_name || !bytes) continue;
    const std::string_view name = utf8_prefix_view(*raw_name);
    const std::string decoded_name = debug_section_name(name);
    if (!dwarf_section_key(decoded_name)) continue;
    DwarfSection found{decoded_name, *bytes};
    // Takes the stored name, not the decoded one: the `.zdebug` prefix that marks the older
    // compressed form is gone from `decoded_name`.
    if (std::optional<std::vector<uint8_t>> copy = debug_section_copy(elf, i, name, *bytes)) {
      input.copies.push_back(std::make_shared<const std::vector<uint8_t>>(std::move(*copy)));
      // Points into a vector held through a shared pointer, so it stays valid when `copies` grows
      // or `input` is moved. `shown` keeps the section's bytes as they are in the file.
      found.bytes = Bytes(*input.copies.back());
      found.shown = *bytes;
    }
    input.sections.push_back(std::move(found));
  }
  return input;
}

std::optional<HeldDwarfInput> read_elf_debug_input(const std::string& path) {
  Result<PrivateInput> copy = copy_input(path, scratch_directory());
  if (!copy.ok()) return std::nullopt;
  const Bytes bytes = copy->file->bytes();
  // The size is checked before the class byte is read. Four bytes or fewer count as 32-bit here,
  // and `parse_elf` decides whether the input is an ELF file.
  const bool is64 = bytes.size() > ELF_CLASS_OFFSET && bytes[ELF_CLASS_OFFSET] == ELF_CLASS_64;
  Result<ElfView> view = parse_elf(bytes, is64);
  if (!view.ok()) return std::nullopt;
  DwarfInput input = elf_debug_input(*view);
  // The sections point into the file's bytes, so the file is handed over with them; the parsed
  // view is no longer needed.
  return HeldDwarfInput{std::shared_ptr<const InputFile>(std::move(copy->file)), std::move(input)};
}

std::optional<SplitUnitPlaces> elf_split_unit_places(const PlanOptions& options) {
  if (options.file_path.empty()) return std::nullopt;
  return SplitUnitPlaces{options.file_path, debug_directories(options.debug_directories), read_elf_debug_input};
}

}  // namespace tessel
