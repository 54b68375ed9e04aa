/*
 * Walks the notes of a byte range and decodes three kinds of description. The reader's one offset
 * moves from note to note with each call to next(); a malformed note records the error and sends
 * the offset to the end, so later calls give nothing. The description decoders keep no state: the
 * property list returns what it read before a problem, while the ABI tag and the probe are given
 * whole or not at all.
 */
#include "elf/read/notes.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

constexpr uint64_t NOTE_HEADER_SIZE = 12;

// `size` rounded up to a multiple of `alignment` (a power of two); saturates instead
// of wrapping.
uint64_t padded(uint64_t size, uint64_t alignment) {
  if (size > UINT64_MAX - (alignment - 1)) return UINT64_MAX;
  // With alignment 4, 13 becomes 16 & ~3 = 16, and 16 stays 16 (19 & ~3).
  return (size + alignment - 1) & ~(alignment - 1);
}

}  // namespace

Bytes note_owner(const ElfNote& note) {
  for (size_t i = 0; i < note.name.size(); ++i) {
    if (note.name[i] == 0) return note.name.first(i);
  }
  return note.name;
}

uint64_t note_alignment(uint64_t declared_alignment) { return declared_alignment == 8 ? 8 : 4; }

std::optional<ElfNote> ElfNoteReader::fail(std::string message) {
  // The error must take offset_ before the next line moves it to the end.
  error_ = format_error(std::move(message), offset_);
  offset_ = notes_.size();
  return std::nullopt;
}

std::optional<ElfNote> ElfNoteReader::next() {
  if (offset_ >= notes_.size()) return std::nullopt;
  const uint64_t left = notes_.size() - offset_;
  const std::string at = " at offset " + hex(offset_);
  if (left < NOTE_HEADER_SIZE) {
    return fail("note header cut short" + at + ": " + dec(left) + " bytes left, 12 needed");
  }
  Cursor c(notes_, offset_);
  ElfNote note;
  note.offset = offset_;
  note.name_size = c.u32();
  note.desc_size = c.u32();
  note.type = c.u32();
  // The description and the next note start at aligned offsets from the note's start.
  const uint64_t desc_start = padded(NOTE_HEADER_SIZE + note.name_size, alignment_);
  // A 5-byte name ends at 17, so the description starts at 20 with alignment 4 and at 24 with 8.
  // The name's padding must be present even when the description is empty.
  if (desc_start > left) {
    return fail("note name runs past the end" + at + " (namesz " + hex(note.name_size) + ")");
  }
  note.name = c.bytes(note.name_size);
  const uint64_t desc_left = left - desc_start;
  if (note.desc_size > desc_left) {
    return fail("note description runs past the end" + at + " (descsz " + hex(note.desc_size) + ")");
  }
  // The cursor stands right after the name; this skips the name's padding.
  c.seek(offset_ + desc_start);
  note.desc = c.bytes(note.desc_size);
  // The padding after the last description may be missing.
  offset_ += std::min(padded(desc_start + note.desc_size, alignment_), left);
  return note;
}

ElfGnuProperties read_gnu_properties(ByteReader desc, bool is64) {
  ElfGnuProperties read;
  const uint64_t alignment = is64 ? 8 : 4;
  uint64_t offset = 0;
  while (offset < desc.size()) {
    Cursor c(desc, offset);
    ElfGnuProperty property;
    property.type = c.u32();
    const uint32_t data_size = c.u32();
    if (!c.ok()) {
      read.error = format_error("property header cut short at offset " + hex(offset), offset);
      break;
    }
    property.data = c.bytes(data_size);
    if (!c.ok()) {
      read.error = format_error(
          "property data runs past the end at offset " + hex(offset) + " (pr_datasz " + hex(data_size) + ")", offset);
      break;
    }
    read.properties.push_back(property);
    // The 8 is the property's own header: in a 64-bit file, 4 bytes of data move the offset by 8 +
    // 8 = 16. When the last padding is missing the offset passes the end, which ends the loop
    // without an error.
    offset = offset + 8 + padded(data_size, alignment);
  }
  return read;
}

std::optional<ElfAbiTag> read_abi_tag(ByteReader desc) {
  if (desc.size() != 16) return std::nullopt;
  Cursor c(desc, 0);
  ElfAbiTag tag;
  tag.os = c.u32();
  tag.major = c.u32();
  tag.minor = c.u32();
  tag.subminor = c.u32();
  return tag;
}

std::optional<ElfStapsdtProbe> read_stapsdt_probe(ByteReader desc, bool is64) {
  Cursor c(desc, 0);
  ElfStapsdtProbe probe;
  probe.pc = c.word(is64);
  probe.base = c.word(is64);
  probe.semaphore = c.word(is64);
  if (!c.ok()) return std::nullopt;
  // The strings start right after the three words, at 24 or 12, and follow each other unpadded in
  // the order of the list below.
  uint64_t offset = c.offset();
  for (Bytes* text : {&probe.provider, &probe.name, &probe.arguments}) {
    auto found = desc.c_string(offset);
    if (!found) return std::nullopt;
    *text = *found;
    offset += found->size() + 1;
  }
  return probe;
}

}  // namespace tessel
