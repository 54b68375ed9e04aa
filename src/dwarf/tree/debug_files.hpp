// The files that show a file's debug information in its section directories, and the
// source lines of its listings. A format's tree finds the debug sections (in the file,
// decompressed, or in a separate debug file) and hands them in as they are named.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "disasm/disasm.hpp"
#include "dwarf/read/records.hpp"
#include "dwarf/tree/split_units.hpp"
#include "tree/tree.hpp"

namespace tessel {

class DwarfReader;
class DwarfSourceIndex;

class DwarfFiles : public std::enable_shared_from_this<DwarfFiles> {
 public:
  // Nothing when the sections hold no debug information to decode. With `split`, the
  // split units of skeleton units are looked for there.
  static std::shared_ptr<const DwarfFiles> make(DwarfInput input, std::optional<SplitUnitPlaces> split = {});
  DwarfFiles(DwarfInput input, std::optional<SplitUnitPlaces> split);
  ~DwarfFiles();

  // Adds the decoded files of the section named `section_name` whose bytes in the
  // input are `bytes` to its directory: `units/` for each section of units (.debug_info,
  // .debug_types and their `.dwo` forms), the tables of the other sections. Of several
  // sections of another name, the one decoded is the first handed in. `bytes` are the
  // files' sources, which the writer lets go once they are written, so they are the
  // input's, not a copy's (a copy is what is decoded).
  void add(std::string_view section_name, Bytes bytes, std::vector<Node>& children) const;

  // Whether the sections hold a line table (.debug_line), which source lines come from.
  bool has_line_information() const;

  // Each distinct DW_AT_producer of the units, in the order first met.
  std::vector<std::string> producers() const;

  // The source lines of the code at the file's addresses; the line tables are read when
  // a listing first asks.
  std::shared_ptr<const SourceLines> source_lines() const;

  // The reader of the first .debug_info (of the first section of units when there is
  // none), whose tables are those of the input's sections.
  const DwarfReader& reader() const { return *reader_; }
  const DwarfSourceIndex& source_index() const;

 private:
  struct UnitReader {
    // The section's bytes as the file shows them.
    const uint8_t* shown = nullptr;
    std::unique_ptr<DwarfReader> reader;
  };

  Node units_directory(const DwarfReader& reader, Bytes section) const;
  // The measure of the work of writing the units of `reader` in `section`: its bytes, and
  // for a skeleton section the split units it names.
  uint64_t units_work(const DwarfReader& reader, Bytes section) const;
  // The reader of the units in the section shown at `bytes`; nothing for another section.
  const DwarfReader* unit_reader(Bytes bytes) const;
  // The reader whose tables are those of the key's section: a split one for a `.dwo` key.
  const DwarfReader& table_reader(std::string_view key) const;
  // The bytes of the first section of the key; none without one.
  Bytes section_bytes(std::string_view key) const;
  // Whether `bytes` are the section of the key that is decoded.
  bool is_decoded(std::string_view key, Bytes bytes) const;

  std::vector<UnitReader> unit_readers_;
  const DwarfReader* reader_ = nullptr;
  std::unique_ptr<SplitUnits> split_units_;
  mutable std::once_flag index_once_;
  mutable std::unique_ptr<DwarfSourceIndex> index_;
};

// Debug information found elsewhere (in a separate debug file), with what its sections
// read from (the file's private copy), held as long as the lines are.
struct FoundDebugFiles {
  std::shared_ptr<const void> holds;
  std::shared_ptr<const DwarfFiles> files;
};

// Source lines of debug information that `find` looks for when a listing first asks for
// them, once; none where it finds nothing.
std::shared_ptr<const SourceLines> deferred_source_lines(std::function<FoundDebugFiles()> find);

}  // namespace tessel
