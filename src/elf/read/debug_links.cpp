/*
 * Finds what ties an ELF file to its separate debug file in one pass over the section headers,
 * handing the bytes of each candidate section to the debug link parser or to the search through
 * its notes.
 */
#include "elf/read/debug_links.hpp"

#include <string_view>

#include "elf/read/constants.hpp"
#include "elf/read/note_constants.hpp"
#include "elf/read/notes.hpp"

namespace tessel {

Result<ElfDebugLink> parse_debuglink(ByteReader section) {
  std::optional<Bytes> name = section.c_string(0);
  if (!name) return format_error("The debug link's file name has no end", 0);
  // Rounds the name and its NUL up to a multiple of 4: 9 bytes of name give 13 / 4 * 4 = 12, and
  // 11 bytes also give 12, with no padding.
  const uint64_t crc_offset = (name->size() + 1 + 3) / 4 * 4;
  std::optional<uint32_t> crc = section.u32(crc_offset);
  if (!crc) return format_error("The debug link's CRC-32 is past the end of the section", crc_offset);
  return ElfDebugLink{*name, *crc};
}

std::optional<Bytes> build_id_note(ByteReader notes, uint64_t alignment) {
  ElfNoteReader reader(notes, note_alignment(alignment));
  constexpr std::string_view gnu = "GNU";
  while (std::optional<ElfNote> note = reader.next()) {
    const Bytes owner = note_owner(*note);
    if (note->type == NT_GNU_BUILD_ID && std::string_view(reinterpret_cast<const char*>(owner.data()), owner.size()) == gnu) {
      return note->desc;
    }
  }
  return std::nullopt;
}

ElfDebugFileNames debug_file_names(const ElfView& elf) {
  ElfDebugFileNames names;
  for (const ElfSectionHeader& section : elf.sections) {
    const std::optional<Bytes> name = elf_string(elf.section_names, section.name);
    // A NOBITS section occupies no file bytes, so its offset and size describe nothing to read.
    const std::optional<Bytes> bytes =
        section.type == SHT_NOBITS ? std::nullopt : elf.file.bytes(section.offset, section.size);
    if (!name || !bytes) continue;
    const ByteReader reader(*bytes, elf.file.big_endian());
    const std::string_view text(reinterpret_cast<const char*>(name->data()), name->size());
    if (text == DEBUGLINK_SECTION_NAME && !names.link) {
      Result<ElfDebugLink> link = parse_debuglink(reader);
      // A malformed link leaves the field empty, so a later section of the same name can still
      // fill it.
      if (link.ok()) names.link = *link;
    } else if (section.type == SHT_NOTE && !names.build_id) {
      names.build_id = build_id_note(reader, section.addralign);
    }
  }
  return names;
}

}  // namespace tessel
