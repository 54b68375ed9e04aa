// The texts of ELF notes (`notes.human_readable`, `notes.raw`): one row or block per
// note, and an error row where a malformed note ends the list.
#pragma once

#include <cstdint>

#include "base/byte_reader.hpp"
#include "base/sink.hpp"
#include "base/unsupported_items.hpp"

namespace tessel {

// What reading notes needs to know of the file that holds them.
struct NoteFile {
  bool is64 = false;
  uint16_t machine = 0;
};

// The note kinds, properties and values without a name, recorded while planning.
void record_notes_unsupported(ByteReader notes, uint64_t alignment, NoteFile file, UnsupportedItems& unsupported);

// `notes` are the section's or segment's bytes in the file's byte order; `alignment`
// comes from note_alignment.
void append_notes(Sink& sink, ByteReader notes, uint64_t alignment, NoteFile file, bool human);

}  // namespace tessel
