/*
 * Decides from a section's or segment's type and flags which derived listings its directory gets.
 * Unsupported items are recorded and missing byte ranges reported while the nodes are added; the
 * text itself is formatted in callbacks handed to lazy_file. Sections and segments share the note
 * code, and SegmentListFiles leaves out a note segment when a note section already starts inside
 * it.
 */
#include "elf/tree/notes_and_lists.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "elf/text/note_text.hpp"
#include "elf/text/section_lists_text.hpp"
#include "entries/entries.hpp"
#include "elf/read/notes.hpp"

namespace tessel {
namespace {

// Recording happens once, ahead of the loop, because the two callbacks are given no collector to
// report to.
void add_note_files(ByteReader notes, uint64_t declared_alignment, const ElfView& elf, UnsupportedItems& unsupported,
                    std::vector<Node>& children) {
  const uint64_t alignment = note_alignment(declared_alignment);
  const NoteFile file{elf.is64, elf.header.machine};
  record_notes_unsupported(notes, alignment, file, unsupported);
  for (bool human : {true, false}) {
    // The callback holds copies, with the class and machine in `file`, so it keeps no reference to
    // `elf` or to this call's locals.
    children.push_back(lazy_file(human ? "notes.human_readable" : "notes.raw", notes.data(),
                                 [notes, alignment, file, human](Sink& sink) -> Result<> {
                                   append_notes(sink, notes, alignment, file, human);
                                   return {};
                                 }));
  }
}

void add_outside_error(std::string_view what, std::vector<Node>& children) {
  for (Node& node : error_entry("Cannot read " + std::string(what) + ": it lies outside the file")) {
    children.push_back(std::move(node));
  }
}

bool is_pointer_array(uint32_t type) {
  return type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY || type == SHT_PREINIT_ARRAY;
}

// String sections other than string tables; compressed ones hold no readable strings.
bool is_string_section(const ElfSectionHeader& section) {
  return (section.flags & SHF_STRINGS) && !(section.flags & SHF_COMPRESSED) && section.type != SHT_STRTAB &&
         section.type != SHT_NOBITS;
}

}  // namespace

// Built at most once per SectionListFiles; the callbacks share ownership of the result.
std::shared_ptr<const ElfFunctionNames> SectionListFiles::function_names() {
  // The symbol values of a relocatable file are offsets in their sections, not addresses.
  if (!functions_) {
    functions_ = view_->header.type == ET_REL ? std::make_shared<const ElfFunctionNames>()
                                              : std::make_shared<const ElfFunctionNames>(*view_);
  }
  return functions_;
}

// The checks are not exclusive: an SHT_INIT_ARRAY section that also has SHF_STRINGS gets both
// `strings.list` and `pointers`.
void SectionListFiles::add(const ElfSectionHeader& section, std::optional<Bytes> bytes, std::vector<Node>& children) {
  const bool listed = section.type == SHT_NOTE || section.type == SHT_GROUP || is_pointer_array(section.type) ||
                      is_string_section(section);
  if (!listed) return;
  if (!bytes) {
    if (section.type != SHT_NOBITS) add_outside_error("the section", children);
    return;
  }
  const ByteReader reader(*bytes, view_->file.big_endian());
  if (section.type == SHT_NOTE) add_note_files(reader, section.addralign, *view_, unsupported_, children);
  if (is_string_section(section)) {
    children.push_back(strings_list_file(*bytes));
  }
  if (is_pointer_array(section.type)) {
    // function_names() runs here, while the capture is made, not when the file is written.
    children.push_back(lazy_file("pointers", *bytes,
                                 [reader, section, is64 = view_->is64, functions = function_names()](Sink& sink) -> Result<> {
                                   append_pointers(sink, reader, section.addr, section, is64, *functions);
                                   return {};
                                 }));
  }
  if (section.type == SHT_GROUP) {
    record_group_unsupported(reader, unsupported_);
    children.push_back(lazy_file("members", *bytes, [reader, section, view = view_](Sink& sink) -> Result<> {
      append_group_members(sink, reader, section, *view);
      return {};
    }));
  }
}

// Empty note sections are left out, so they cannot suppress the notes of a segment.
SegmentListFiles::SegmentListFiles(const ElfView& elf, UnsupportedItems& unsupported)
    : elf_(elf), unsupported_(unsupported) {
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type == SHT_NOTE && section.size != 0) note_section_offsets_.push_back(section.offset);
  }
  std::sort(note_section_offsets_.begin(), note_section_offsets_.end());
}

// The first offset at or past the segment's start decides. With offsets 0x200 and 0x300 and a
// segment at 0x250 of size 0x100, 0x300 is found and 0xb0 < 0x100 holds. Subtracting cannot wrap
// here, whereas offset plus size could.
bool SegmentListFiles::holds_note_section(const ElfProgramHeader& header) const {
  auto first = std::lower_bound(note_section_offsets_.begin(), note_section_offsets_.end(), header.offset);
  return first != note_section_offsets_.end() && *first - header.offset < header.filesz;
}

void SegmentListFiles::add(const ElfProgramHeader& header, std::vector<Node>& children) {
  if (header.type != PT_INTERP && header.type != PT_NOTE) return;
  // This precedes the range check, so a skipped segment adds no error entry either.
  if (header.type == PT_NOTE && holds_note_section(header)) return;
  auto bytes = elf_.file.sub(header.offset, header.filesz);
  if (!bytes) {
    add_outside_error("the segment", children);
    return;
  }
  if (header.type == PT_NOTE) {
    add_note_files(*bytes, header.align, elf_, unsupported_, children);
    return;
  }
  children.push_back(lazy_file("interpreter", bytes->data(), [path = bytes->data()](Sink& sink) -> Result<> {
    sink.out().append(interpreter_text(path));
    return {};
  }));
}

}  // namespace tessel
