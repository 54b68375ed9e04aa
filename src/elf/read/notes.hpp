// The records of ELF note sections and segments, and the descriptions of the note
// kinds the tree decodes. Every read stays inside the notes' bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

struct ElfNote {
  // Where the note starts, from the start of the notes.
  uint64_t offset = 0;
  uint32_t name_size = 0;
  uint32_t desc_size = 0;
  uint32_t type = 0;
  // The name_size bytes of the name (its NUL included) and the desc_size bytes of the
  // description.
  Bytes name;
  Bytes desc;
};

// The owner of a note: its name up to the first NUL.
Bytes note_owner(const ElfNote& note);

// Names and descriptions are padded to 8 bytes when the section (sh_addralign) or the
// segment (p_align) asks for 8, else to 4.
uint64_t note_alignment(uint64_t declared_alignment);

// Reads the notes one after the other. A note whose header or fields run past the end
// stops the walk; error() then says why.
class ElfNoteReader {
 public:
  ElfNoteReader(ByteReader notes, uint64_t alignment) : notes_(notes), alignment_(alignment) {}

  // The next note; nothing at the end or at a malformed note.
  std::optional<ElfNote> next();
  // Why the walk stopped before the end; nothing while it has not.
  const std::optional<Error>& error() const { return error_; }

 private:
  std::optional<ElfNote> fail(std::string message);

  ByteReader notes_;
  uint64_t alignment_;
  uint64_t offset_ = 0;
  std::optional<Error> error_;
};

// One property of an NT_GNU_PROPERTY_TYPE_0 description.
struct ElfGnuProperty {
  uint32_t type = 0;
  Bytes data;
};

struct ElfGnuProperties {
  std::vector<ElfGnuProperty> properties;
  // Why the list stopped before the end of the description.
  std::optional<Error> error;
};

// The properties of a description; each one's data is padded to 8 bytes in 64-bit
// files and to 4 in 32-bit files.
ElfGnuProperties read_gnu_properties(ByteReader desc, bool is64);

// NT_GNU_ABI_TAG: the operating system and the oldest kernel version the file runs on.
struct ElfAbiTag {
  uint32_t os = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t subminor = 0;
};
std::optional<ElfAbiTag> read_abi_tag(ByteReader desc);

// NT_STAPSDT: a SystemTap probe. The three addresses have the file's word size.
struct ElfStapsdtProbe {
  uint64_t pc = 0;
  uint64_t base = 0;
  uint64_t semaphore = 0;
  Bytes provider;
  Bytes name;
  Bytes arguments;
};
std::optional<ElfStapsdtProbe> read_stapsdt_probe(ByteReader desc, bool is64);

}  // namespace tessel
