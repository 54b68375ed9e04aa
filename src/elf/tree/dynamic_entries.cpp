/*
 * Plans the text files of dynamic and symbol version tables in two passes over the same data.
 * While the tree is built, each table is parsed once to record values without a name. The lazy
 * producers parse it again from the shared view when their file is written, so no parsed table is
 * kept in between. A failed parse is passed over in the first pass; the second hands the failed
 * result to the text writer.
 */
#include "elf/tree/dynamic_entries.hpp"

#include <string>

#include "elf/text/dynamic_text.hpp"
#include "elf/read/dynamic.hpp"

namespace tessel {
namespace {

using TextWriter = std::function<void(Sink& sink, const ElfView& elf, bool human)>;

// The human-readable and raw files `stem`.* of the bytes at `offset`, written by `write`.
void add_text_pair(const std::shared_ptr<const ElfView>& elf, uint64_t offset, uint64_t size,
                   const std::string& stem, const TextWriter& write, std::vector<Node>& children) {
  // A range the file cannot supply becomes an empty source, so both files are listed even for a
  // damaged offset or size.
  const Bytes source = elf->file.bytes(offset, size).value_or(Bytes{});
  for (bool human : {true, false}) {
    // The producer holds its own reference to the view and its own copy of `write`, because it
    // runs after this call and the caller's lambda are gone.
    children.push_back(lazy_file(stem + (human ? ".human_readable" : ".raw"), source,
                                 [elf, write, human](Sink& sink) -> Result<> {
                                   write(sink, *elf, human);
                                   return {};
                                 }));
  }
}

// Everything but SHT_GNU_verdef gets the verneed walk, so callers must pass one of the two types.
VersionWalk walk_of(uint32_t type) { return type == SHT_GNU_verdef ? walk_verdef : walk_verneed; }

}  // namespace

void add_segment_dynamic_files(const std::shared_ptr<const ElfView>& elf, const ElfProgramHeader& segment,
                               std::vector<Node>& children, UnsupportedItems& unsupported) {
  if (auto table = dynamic_segment_table(*elf, segment); table.ok()) record_dynamic_unsupported(*table, unsupported);
  // The header is captured by value: the producer must not depend on the caller's reference.
  add_text_pair(elf, segment.offset, segment.filesz, "dynamic", [segment](Sink& sink, const ElfView& view, bool human) {
    append_dynamic_text(sink, dynamic_segment_table(view, segment), human);
  }, children);
}

void add_dynamic_files(const std::shared_ptr<const ElfView>& elf, const ElfSectionHeader& section,
                       std::vector<Node>& children, UnsupportedItems& unsupported) {
  switch (section.type) {
    case SHT_DYNAMIC: {
      if (auto table = dynamic_table(*elf, section); table.ok()) record_dynamic_unsupported(*table, unsupported);
      add_text_pair(elf, section.offset, section.size, "dynamic", [section](Sink& sink, const ElfView& view, bool human) {
        append_dynamic_text(sink, dynamic_table(view, section), human);
      }, children);
      break;
    }
    case SHT_GNU_versym:
      add_text_pair(elf, section.offset, section.size, "versions", [section](Sink& sink, const ElfView& view, bool human) {
        // The raw form gets an empty name table, so version names are looked up for the
        // human-readable text alone.
        append_versym_text(sink, versym_table(view, section), human ? version_names(view) : VersionNames{}, human);
      }, children);
      break;
    case SHT_GNU_verneed:
    case SHT_GNU_verdef: {
      // One walk serves both the recording and the text, which keeps the two in step.
      const VersionWalk walk = walk_of(section.type);
      if (auto versions = version_section(*elf, section); versions.ok()) {
        record_version_unsupported(*versions, walk, unsupported);
      }
      add_text_pair(elf, section.offset, section.size, "versions", [section, walk](Sink& sink, const ElfView& view, bool human) {
        append_version_text(sink, version_section(view, section), walk, human);
      }, children);
      break;
    }
  }
}

}  // namespace tessel
