// The files that say what notes, string sections, pointer arrays, section groups and
// the program interpreter hold: `notes.*`, `strings.list`, `pointers`, `members` and
// `interpreter`.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/unsupported_items.hpp"
#include "elf/read/function_names.hpp"
#include "elf/read/view.hpp"
#include "tree/tree.hpp"

namespace tessel {

// Adds the files of a section directory that depend on the section's type or flags.
class SectionListFiles {
 public:
  SectionListFiles(std::shared_ptr<const ElfView> view, UnsupportedItems& unsupported)
      : view_(std::move(view)), unsupported_(unsupported) {}

  // `bytes` are the section's bytes in the file, absent when it has none there.
  void add(const ElfSectionHeader& section, std::optional<Bytes> bytes, std::vector<Node>& children);

 private:
  std::shared_ptr<const ElfFunctionNames> function_names();

  std::shared_ptr<const ElfView> view_;
  UnsupportedItems& unsupported_;
  // Made when the first pointer array is met.
  std::shared_ptr<const ElfFunctionNames> functions_;
};

// Adds the files of a program header directory beyond its two texts: `interpreter` for
// PT_INTERP, `notes.*` for a PT_NOTE segment that holds no note section.
class SegmentListFiles {
 public:
  SegmentListFiles(const ElfView& elf, UnsupportedItems& unsupported);

  void add(const ElfProgramHeader& header, std::vector<Node>& children);

 private:
  bool holds_note_section(const ElfProgramHeader& header) const;

  const ElfView& elf_;
  UnsupportedItems& unsupported_;
  // File offsets of the note sections that have bytes, sorted.
  std::vector<uint64_t> note_section_offsets_;
};

}  // namespace tessel
