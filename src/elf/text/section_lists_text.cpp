/*
 * Writes the contents of pointer arrays, section groups and the interpreter segment as text. The
 * two list writers check the entry size first, then print each whole entry with a checkpoint, and
 * finally report bytes that do not fill an entry. Errors become part of the text instead of
 * stopping the caller. Unnamed group flags are recorded by a separate function that splits the
 * flags the same way.
 */
#include "elf/text/section_lists_text.hpp"

#include <vector>

#include "base/named_values.hpp"
#include "base/text.hpp"
#include "elf/read/note_constants.hpp"

namespace tessel {
namespace {

#define X(id, value, text) {id, text},
constexpr NamedValue GROUP_FLAG_NAMES[] = {TESSEL_ELF_GROUP_FLAGS(X)};
#undef X

constexpr uint64_t GROUP_WORD_SIZE = 4;

std::string index_label(uint64_t index) { return pad_left(dec(index), 6) + ": "; }

std::string group_flags_text(uint32_t flags) {
  // The full value always comes first, followed by the names and then the bits without one, so
  // flags of zero still show a number.
  std::vector<std::string> words = {hex(flags)};
  const uint64_t rest = collect_flag_names(GROUP_FLAG_NAMES, flags, words);
  if (rest != 0) words.push_back(hex(rest));
  return "flags: " + join(words, " ");
}

// A bad index or name becomes the row's text, so the remaining members are still listed. With 10
// sections, index 10 is the first bad one.
std::string member_text(uint32_t index, const ElfView& elf) {
  if (index >= elf.sections.size()) {
    return "error: no section " + dec(index) + " (" + dec(elf.sections.size()) + " sections)";
  }
  auto name = elf_string(elf.section_names, elf.sections[index].name);
  if (!name) return "error: the section name cannot be read";
  return utf8_prefix(*name);
}

}  // namespace

void append_pointers(Sink& sink, ByteReader words, uint64_t address, const ElfSectionHeader& section, bool is64,
                     const ElfFunctionNames& functions) {
  const uint64_t word_size = is64 ? 8 : 4;
  // Zero is accepted as "not stated"; only a different nonzero size is an error.
  if (section.entsize != 0 && section.entsize != word_size) {
    sink.out().append("error: sh_entsize " + dec(section.entsize) + " is not the pointer size " + dec(word_size));
    return;
  }
  const uint64_t count = words.size() / word_size;
  for (uint64_t i = 0; i < count; ++i) {
    // The line end goes before each row but the first, so the text does not end in one.
    if (i != 0) sink.out().push_back('\n');
    Cursor c(words, i * word_size);
    const uint64_t value = c.word(is64);
    sink.out().append(hex(address + i * word_size) + ": " + hex(value));
    if (auto name = functions.at(value)) sink.out().append(" " + std::string(*name));
    sink.checkpoint();
  }
  // In a 64-bit file, 20 bytes give two pointers and 4 bytes left over.
  const uint64_t left_over = words.size() % word_size;
  if (left_over == 0) return;
  if (count != 0) sink.out().push_back('\n');
  sink.out().append("error: " + dec(left_over) + " bytes left over after the last pointer");
}

void append_group_members(Sink& sink, ByteReader group, const ElfSectionHeader& section, const ElfView& elf) {
  if (section.entsize != GROUP_WORD_SIZE) {
    sink.out().append("error: sh_entsize " + dec(section.entsize) + " is not 4");
    return;
  }
  auto flags = group.u32(0);
  // Happens when the section is shorter than 4 bytes.
  if (!flags) {
    sink.out().append("error: the group has no flags word");
    return;
  }
  sink.out().append(group_flags_text(*flags));
  const uint64_t count = group.size() / GROUP_WORD_SIZE;
  // Word 0 holds the flags, so members start at 1. Staying below `count` keeps the dereference
  // valid.
  for (uint64_t i = 1; i < count; ++i) {
    const uint32_t index = *group.u32(i * GROUP_WORD_SIZE);
    sink.out().append("\n" + index_label(index) + member_text(index, elf));
    sink.checkpoint();
  }
  const uint64_t left_over = group.size() % GROUP_WORD_SIZE;
  if (left_over != 0) sink.out().append("\nerror: " + dec(left_over) + " bytes left over after the last member");
}

void record_group_unsupported(ByteReader group, UnsupportedItems& unsupported) {
  auto flags = group.u32(0);
  // Nothing to record here, since `append_group_members` shows the missing word as an error.
  if (!flags) return;
  std::vector<std::string> ignored;
  const uint64_t rest = collect_flag_names(GROUP_FLAG_NAMES, *flags, ignored);
  if (rest != 0) unsupported.add("elf section group flags: " + hex(rest));
}

std::string interpreter_text(Bytes segment) {
  auto path = ByteReader(segment, false).c_string(0);
  // Without a terminating NUL the whole segment is taken as the path.
  return utf8_prefix(path ? *path : segment);
}

}  // namespace tessel
