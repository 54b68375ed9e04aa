/*
 * Turns ELF notes into text, as numbered rows for readers or as raw field blocks, and collects the
 * values that have no name. Two entry points walk the notes with the same reader. The recording
 * pass builds each note's type and description only to fill the caller's `UnsupportedItems`, while
 * the writing pass sends text to the sink. Both use `type_text` and `description`, so what is
 * recorded matches what the human-readable rows show in hex. The owner is looked at before the
 * type, because type numbers have a meaning only within one owner.
 */
#include "elf/text/note_text.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/named_values.hpp"
#include "base/text.hpp"
#include "elf/read/constants.hpp"
#include "elf/read/note_constants.hpp"
#include "elf/read/notes.hpp"

namespace tessel {
namespace {

#define X(id, value, text) {id, text},
constexpr NamedValue GNU_NOTE_TYPES[] = {TESSEL_ELF_GNU_NOTE_TYPES(X)};
constexpr NamedValue GO_NOTE_TYPES[] = {TESSEL_ELF_GO_NOTE_TYPES(X)};
constexpr NamedValue STAPSDT_NOTE_TYPES[] = {TESSEL_ELF_STAPSDT_NOTE_TYPES(X)};
constexpr NamedValue FDO_NOTE_TYPES[] = {TESSEL_ELF_FDO_NOTE_TYPES(X)};
constexpr NamedValue BUILD_ATTRIBUTE_NOTE_TYPES[] = {TESSEL_ELF_GNU_BUILD_ATTRIBUTE_NOTE_TYPES(X)};
constexpr NamedValue ABI_OS_NAMES[] = {TESSEL_ELF_NOTE_ABI_OSES(X)};
constexpr NamedValue GNU_PROPERTY_NAMES[] = {TESSEL_ELF_GNU_PROPERTY_TYPES(X)};
constexpr NamedValue X86_PROPERTY_NAMES[] = {TESSEL_ELF_X86_PROPERTY_TYPES(X)};
constexpr NamedValue AARCH64_PROPERTY_NAMES[] = {TESSEL_ELF_AARCH64_PROPERTY_TYPES(X)};
constexpr NamedValue X86_FEATURE_NAMES[] = {TESSEL_ELF_X86_FEATURE_1_FLAGS(X)};
constexpr NamedValue X86_FEATURE_2_NAMES[] = {TESSEL_ELF_X86_FEATURE_2_FLAGS(X)};
constexpr NamedValue X86_ISA_NAMES[] = {TESSEL_ELF_X86_ISA_1_FLAGS(X)};
constexpr NamedValue AARCH64_FEATURE_NAMES[] = {TESSEL_ELF_AARCH64_FEATURE_1_FLAGS(X)};
#undef X

// The owners whose note types have names.
struct OwnerTypes {
  std::string_view owner;
  NameTable types;
};
constexpr OwnerTypes OWNER_TYPES[] = {
    {"GNU", GNU_NOTE_TYPES}, {"Go", GO_NOTE_TYPES}, {"stapsdt", STAPSDT_NOTE_TYPES}, {"FDO", FDO_NOTE_TYPES}};

// Long descriptions are written in pieces of this many bytes, so memory stays bounded.
constexpr size_t HEX_PIECE = 4096;

// The checkpoint falls after bytes 4096, 8192 and so on. For 5000 bytes there is one, and the last
// 904 bytes wait for the caller's own checkpoint.
void append_hex_run(Sink& sink, Bytes bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    append_hex_byte(sink.out(), bytes[i]);
    if (i % HEX_PIECE == HEX_PIECE - 1) sink.checkpoint();
  }
}

// Builds the whole text in memory, unlike `append_hex_run`, so it serves names, property data and
// malformed content rather than ordinary descriptions.
std::string hex_text(Bytes bytes) {
  std::string text;
  for (uint8_t byte : bytes) append_hex_byte(text, byte);
  return text;
}

// A text of the description up to its first NUL.
std::string desc_text(Bytes desc) {
  auto text = ByteReader(desc, false).c_string(0);
  // Without a NUL the whole description is taken as the text.
  return utf8_prefix_escaped(text ? *text : desc);
}

bool is_owner(const ElfNote& note, std::string_view owner) { return as_text(note_owner(note)) == owner; }

// Build attribute notes carry their attribute in the owner, after "GA".
NameTable owner_type_names(std::string_view owner) {
  // A prefix test, since the rest of such an owner differs from note to note. The owners in the
  // table must match whole.
  if (owner.starts_with("GA")) return BUILD_ATTRIBUTE_NOTE_TYPES;
  for (const OwnerTypes& known : OWNER_TYPES) {
    if (known.owner == owner) return known.types;
  }
  // An empty table makes the lookup in `type_text` fail, so the type is shown in hex and recorded.
  return {};
}

// The recorded item holds owner and number together because numbers repeat: type 3 is a build ID
// for "GNU" and a probe for "stapsdt".
std::string type_text(const ElfNote& note, UnsupportedItems& unsupported) {
  if (auto name = find_name(owner_type_names(as_text(note_owner(note))), note.type)) return std::string(*name);
  unsupported.add("elf note type: owner \"" + utf8_prefix_escaped(note_owner(note)) + "\" n_type " + hex(note.type));
  return hex(note.type);
}

// ---- GNU properties ----

NameTable machine_property_names(uint16_t machine) {
  // Processor-specific property numbers are reused between architectures, so the file's machine
  // has to choose the table.
  if (machine == EM_386 || machine == EM_X86_64) return X86_PROPERTY_NAMES;
  if (machine == EM_AARCH64) return AARCH64_PROPERTY_NAMES;
  return {};
}

// Gives the bit names for properties whose value is a flag word. An empty table means the value is
// not shown as flags.
NameTable property_bit_names(uint32_t type, uint16_t machine) {
  if (machine == EM_AARCH64) return type == GNU_PROPERTY_AARCH64_FEATURE_1_AND ? AARCH64_FEATURE_NAMES : NameTable{};
  if (machine != EM_386 && machine != EM_X86_64) return {};
  if (type == GNU_PROPERTY_X86_FEATURE_1_AND) return X86_FEATURE_NAMES;
  if (type == GNU_PROPERTY_X86_ISA_1_NEEDED || type == GNU_PROPERTY_X86_ISA_1_USED) return X86_ISA_NAMES;
  if (type == GNU_PROPERTY_X86_FEATURE_2_NEEDED || type == GNU_PROPERTY_X86_FEATURE_2_USED) return X86_FEATURE_2_NAMES;
  return {};
}

std::string bits_text(NameTable names, uint32_t bits, std::string_view label, UnsupportedItems& unsupported) {
  // An empty string would make `property_text` drop the value altogether, so a zero word gets a
  // text of its own.
  if (bits == 0) return "none";
  std::vector<std::string> words;
  // `rest` is the bits no name covers. With names for 0x1 and 0x2 only, bits 0x9 give the first
  // name followed by 0x8, and 0x8 is recorded under `label`.
  const uint64_t rest = collect_flag_names(names, bits, words);
  if (rest != 0) {
    words.push_back(hex(rest));
    unsupported.add("elf GNU property " + std::string(label) + " bits: " + hex(rest));
  }
  return join(words, ", ");
}

// The property's value; `data` holds its bytes in the file's byte order.
std::string property_value_text(const ElfGnuProperty& property, ByteReader data, std::string_view label,
                                NoteFile file, UnsupportedItems& unsupported) {
  // This property is a bare marker without data. The empty result tells `property_text` to show
  // the name with no colon.
  if (property.type == GNU_PROPERTY_NO_COPY_ON_PROTECTED && data.size() == 0) return "";
  // The stack size is one word of the file's class. Checking the length first is what makes the
  // dereference of `u64` or `u32` valid.
  if (property.type == GNU_PROPERTY_STACK_SIZE && data.size() == (file.is64 ? 8u : 4u)) {
    return hex(file.is64 ? *data.u64(0) : *data.u32(0));
  }
  NameTable bit_names = property_bit_names(property.type, file.machine);
  // Flag words take 4 bytes in both ELF classes, and the length check again guards the
  // dereference.
  if (!bit_names.empty() && data.size() == 4) return bits_text(bit_names, *data.u32(0), label, unsupported);
  return "malformed data " + hex_text(property.data);
}

std::string property_text(const ElfGnuProperty& property, bool big_endian, NoteFile file,
                          UnsupportedItems& unsupported) {
  auto name = find_name(GNU_PROPERTY_NAMES, property.type);
  // The general names are tried first, then those of the file's machine. If both fail, the type is
  // recorded and its data shown in hex.
  if (!name) name = find_name(machine_property_names(file.machine), property.type);
  if (!name) {
    unsupported.add("elf GNU property type: " + hex(property.type));
    return hex(property.type) + ": " + hex_text(property.data);
  }
  // `property.data` is plain bytes, so the byte order has to be passed along from the description
  // it came from.
  const ByteReader data(property.data, big_endian);
  std::string value = property_value_text(property, data, *name, file, unsupported);
  return value.empty() ? std::string(*name) : std::string(*name) + ": " + value;
}

std::string properties_text(ByteReader desc, NoteFile file, UnsupportedItems& unsupported) {
  ElfGnuProperties read = read_gnu_properties(desc, file.is64);
  std::vector<std::string> parts;
  for (const ElfGnuProperty& property : read.properties) parts.push_back(property_text(property, desc.big_endian(), file, unsupported));
  // The error goes after the properties that were read, so a damaged tail does not hide them.
  if (read.error) parts.push_back("error: " + read.error->message);
  return "Properties: " + join(parts, "; ");
}

// ---- Descriptions ----

// What a description shows: a decoded text, then the description's bytes in hex when
// `then_hex` is set (kept out of the text so a long description streams).
struct Description {
  std::string text;
  bool then_hex = false;
};

// An OS without a name is shown in hex and recorded, and the version still follows. Major 3, minor
// 2 and subminor 0 give "ABI: 3.2.0".
std::string abi_tag_text(ByteReader desc, UnsupportedItems& unsupported) {
  auto tag = read_abi_tag(desc);
  if (!tag) return "malformed ABI tag " + hex_text(desc.data());
  auto os = find_name(ABI_OS_NAMES, tag->os);
  if (!os) unsupported.add("elf note ABI tag OS: " + dec(tag->os));
  return "OS: " + (os ? std::string(*os) : hex(tag->os)) + ", ABI: " + dec(tag->major) + "." + dec(tag->minor) +
         "." + dec(tag->subminor);
}

// The probe's three addresses are as wide as the file's words, so the strings after them can only
// be found when `is64` is right.
std::string stapsdt_text(ByteReader desc, bool is64) {
  auto probe = read_stapsdt_probe(desc, is64);
  if (!probe) return "malformed probe " + hex_text(desc.data());
  return "Provider: " + utf8_prefix_escaped(probe->provider) + ", Name: " + utf8_prefix_escaped(probe->name) +
         ", Location: " + hex(probe->pc) + ", Base: " + hex(probe->base) + ", Semaphore: " + hex(probe->semaphore) +
         ", Arguments: " + utf8_prefix_escaped(probe->arguments);
}

Description gnu_description(const ElfNote& note, ByteReader desc, NoteFile file, UnsupportedItems& unsupported) {
  switch (note.type) {
    case NT_GNU_ABI_TAG: return {abi_tag_text(desc, unsupported)};
    // Only the label is text here. The ID itself is left to the hex run in `append_human_note`.
    case NT_GNU_BUILD_ID: return {"Build ID: ", true};
    case NT_GNU_GOLD_VERSION: return {"Version: " + desc_text(note.desc)};
    case NT_GNU_PROPERTY_TYPE_0: return {properties_text(desc, file, unsupported)};
  }
  return {"", true};
}

Description description(const ElfNote& note, ByteReader desc, NoteFile file, UnsupportedItems& unsupported) {
  if (is_owner(note, "GNU")) return gnu_description(note, desc, file, unsupported);
  if (is_owner(note, "Go") && note.type == NT_GO_BUILD_ID) return {"Build ID: " + desc_text(note.desc)};
  if (is_owner(note, "stapsdt") && note.type == NT_STAPSDT) return {stapsdt_text(desc, file.is64)};
  if (is_owner(note, "FDO") && note.type == NT_FDO_PACKAGING_METADATA) {
    return {"Packaging Metadata: " + desc_text(note.desc)};
  }
  // Build attribute notes, unknown owners and unhandled types of known owners end here and show
  // just their bytes.
  return {"", true};
}

// ---- The texts ----

std::string human_row(std::string_view number, std::string_view owner, std::string_view type, std::string_view size) {
  // The empty last item makes `join` end with a space, which separates the size from the
  // description the caller appends.
  return join({pad_left(number, 6) + ":", pad_right(owner, 8), pad_right(type, 25), pad_left(size, 5), ""}, " ");
}

void append_human_note(Sink& sink, size_t index, const ElfNote& note, ByteReader desc, NoteFile file) {
  // A throwaway collector: the planning pass has the job of recording, and writing must not touch
  // the shared context.
  UnsupportedItems already_recorded;
  Description shown = description(note, desc, file, already_recorded);
  sink.out().append(human_row(dec(index), utf8_prefix_escaped(note_owner(note)), type_text(note, already_recorded),
                              dec(note.desc_size)));
  sink.out().append(shown.text);
  if (shown.then_hex) append_hex_run(sink, note.desc);
}

// Pads the label to 11 characters so the values line up: "offset:" gets four spaces, "n_namesz:"
// two.
std::string raw_line(std::string_view label, std::string_view value) { return pad_right(label, 11) + std::string(value); }

void append_raw_note(Sink& sink, const ElfNote& note) {
  std::string& out = sink.out();
  out.append(raw_line("offset:", hex(note.offset)) + "\n");
  out.append(raw_line("n_namesz:", hex(note.name_size)) + "\n");
  out.append(raw_line("n_descsz:", hex(note.desc_size)) + "\n");
  out.append(raw_line("n_type:", hex(note.type)) + "\n");
  out.append(raw_line("name:", hex_text(note.name)) + "\n");
  // No line end follows the bytes, because the "\n---\n" separator between raw blocks brings its
  // own.
  out.append(raw_line("desc:", ""));
  append_hex_run(sink, note.desc);
}

}  // namespace

// The returned texts are dropped, as only the additions to `unsupported` matter. A malformed note
// ends the loop silently here, since `append_notes` reports it.
void record_notes_unsupported(ByteReader notes, uint64_t alignment, NoteFile file, UnsupportedItems& unsupported) {
  ElfNoteReader reader(notes, alignment);
  while (auto note = reader.next()) {
    type_text(*note, unsupported);
    description(*note, ByteReader(note->desc, notes.big_endian()), file, unsupported);
  }
}

void append_notes(Sink& sink, ByteReader notes, uint64_t alignment, NoteFile file, bool human) {
  Rows rows(sink, human ? "\n" : "\n---\n");
  if (human) rows.add(human_row("Num", "Owner", "Type", "Size") + "Description");
  ElfNoteReader reader(notes, alignment);
  size_t index = 0;
  for (; auto note = reader.next(); ++index) {
    // The row is opened first and then written straight to the sink, so a long description can
    // stream instead of being built as one string for `rows.add`.
    rows.start();
    if (human) {
      append_human_note(sink, index, *note, ByteReader(note->desc, notes.big_endian()), file);
    } else {
      append_raw_note(sink, *note);
    }
    sink.checkpoint();
  }
  // The loop ends both at the end of the data and at a malformed note, and only the reader's error
  // tells them apart.
  if (!reader.error()) return;
  const std::string& message = reader.error()->message;
  // `index` now equals the number of notes read, which is the position of the malformed one: after
  // notes 0 and 1 the error row is numbered 2.
  rows.add(human ? pad_left(dec(index), 6) + ": error: " + message : raw_line("error:", message));
}

}  // namespace tessel
