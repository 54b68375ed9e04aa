/*
 * Builds the tree of texts shown for an input's debug sections, and supplies source lines to
 * listings. DwarfFiles makes a reader for each section that holds units and picks one as its main
 * reader; add() then hangs a `units` directory and table files under the section it is given. Most
 * nodes decode only when they are opened, so their callbacks hold shared pointers that keep the
 * readers alive after add() has returned. Source lines come from an index built on first use,
 * which also takes in functions found in split units.
 */
#include "dwarf/tree/debug_files.hpp"

#include <set>

#include <algorithm>

#include "base/text.hpp"
#include "dwarf/read/macros.hpp"
#include "dwarf/read/names.hpp"
#include "dwarf/read/reader.hpp"
#include "dwarf/read/skeleton_units.hpp"
#include "dwarf/read/source_index.hpp"
#include "dwarf/read/unit_index.hpp"
#include "dwarf/text/unit_text.hpp"

namespace tessel {
namespace {

// The work of writing a split unit, whose bytes are in a file found only when it is
// written: counted as a .dwo file of a typical size.
constexpr uint64_t SPLIT_UNIT_WORK = uint64_t{1} << 20;

// Shares ownership of the DwarfFiles, so a listing can outlive the code that set it up. The index
// itself is not built until the first append().
class IndexSourceLines : public SourceLines {
 public:
  explicit IndexSourceLines(std::shared_ptr<const DwarfFiles> files) : files_(std::move(files)) {}
  void append(std::string& out, uint64_t from, uint64_t to) const override {
    append_source_lines(out, files_->source_index(), from, to);
  }

 private:
  std::shared_ptr<const DwarfFiles> files_;
};

// Puts off the search for debug files until a listing first asks for a line. If nothing is found,
// `lines_` stays null and each later append() writes nothing without searching again.
class DeferredSourceLines : public SourceLines {
 public:
  explicit DeferredSourceLines(std::function<FoundDebugFiles()> find) : find_(std::move(find)) {}
  void append(std::string& out, uint64_t from, uint64_t to) const override {
    // append() is const and may be called from several threads: call_once lets one of them search
    // while the others wait for its result. The members it fills are mutable for this reason.
    std::call_once(found_once_, [this] {
      found_ = find_();
      if (found_.files) lines_ = found_.files->source_lines();
    });
    if (lines_) lines_->append(out, from, to);
  }

 private:
  std::function<FoundDebugFiles()> find_;
  mutable std::once_flag found_once_;
  mutable FoundDebugFiles found_;
  mutable std::shared_ptr<const SourceLines> lines_;
};

// Takes the first of these that is present: name, .dwo name, type name, type signature, tag. The
// offset is the last resort, so a label is never empty.
std::string unit_label(const DwarfUnitSummary& unit) {
  if (!unit.name.empty()) return utf8_prefix(unit.name);
  if (!unit.dwo_name.empty()) return utf8_prefix(unit.dwo_name);
  if (!unit.type_name.empty()) return utf8_prefix(unit.type_name);
  if (unit.type_signature) return "type " + hex_digits(*unit.type_signature, 16);
  std::string_view tag = dwarf_tag_name(unit.tag);
  return unit.tag == 0 || tag.empty() ? "unit at " + hex(unit.offset) : std::string(tag);
}

Bytes unit_bytes(Bytes section, const DwarfUnitSummary& unit) {
  // Without this test the subtraction below would wrap for an offset past the end. A unit that
  // claims more than is left is cut short: in a section of 100 bytes, offset 80 and size 50 give
  // the last 20.
  if (unit.offset >= section.size()) return {};
  return section.subspan(unit.offset, std::min<uint64_t>(unit.size, section.size() - unit.offset));
}

// The files of a unit read by `reader` (which `holds` keeps): its header, entries and
// functions, and its line table unless it is a split unit, whose line table is its
// skeleton's.
std::vector<Node> unit_files(std::shared_ptr<const DwarfReader> reader, const DwarfUnitSummary& unit, Bytes bytes,
                             bool with_lines) {
  // The callbacks run later, when `unit` may be gone, so they capture a copy of the offset and not
  // the reference. Their copy of `reader` keeps the decoder alive.
  const uint64_t offset = unit.offset;
  std::vector<Node> children;
  children.push_back(file_node("header", unit_header_text(unit)));
  for (bool human : {true, false}) {
    children.push_back(lazy_file(human ? "entries.human_readable" : "entries.raw", bytes,
                                 [reader, offset, human](Sink& sink) -> Result<> {
                                   // Entries are written as the reader hands them over, without
                                   // collecting them first; errors are known only once it returns,
                                   // and so follow the entries.
                                   std::vector<std::string> errors =
                                       reader->entries(offset, [&sink, human](const DwarfEntry& entry) {
                                         append_entry(sink.out(), entry, human);
                                         sink.checkpoint();
                                       });
                                   append_error_rows(sink, errors);
                                   return {};
                                 }));
  }
  children.push_back(lazy_file("functions", bytes, [reader, offset](Sink& sink) -> Result<> {
    append_functions(sink, reader->functions(offset));
    return {};
  }));
  if (!with_lines) return children;
  for (bool human : {true, false}) {
    children.push_back(lazy_file(human ? "lines.human_readable" : "lines.raw", bytes,
                                 [reader, offset, human](Sink& sink) -> Result<> {
                                   append_line_table(sink, reader->line_table(offset), human);
                                   return {};
                                 }));
  }
  return children;
}

// The bytes of a split unit in its file's .debug_info.dwo.
Bytes split_unit_bytes(const SplitFile& file, const DwarfUnitSummary& unit) {
  const DwarfSection* section = find_dwarf_section(file.reader->input(), "debug_info.dwo");
  return section ? unit_bytes(section->bytes, unit) : Bytes{};
}

// `split_unit/` of a skeleton unit: where its split unit is, and the unit's files when
// it is found; looked for when the directory is first listed.
Node split_unit_directory(std::shared_ptr<const DwarfFiles> files, const SplitUnits& split,
                          const DwarfUnitSummary& skeleton) {
  // `split` is captured by reference, which holds because it belongs to the DwarfFiles that
  // `files` keeps alive. The skeleton's summary is copied, as the list it comes from does not
  // last.
  LazyChildren lazy{[files, &split, skeleton]() {
                      const SplitUnitSearch search = split.find(skeleton);
                      std::vector<Node> children;
                      children.push_back(file_node("split_file", split.text(skeleton, search)));
                      // With no split file found, `split_file` is the only child and its text
                      // reports on the search.
                      if (!search.file) return PlannedChildren{std::move(children), files};
                      const std::shared_ptr<const SplitFile>& file = search.file;
                      // This shared_ptr points at the reader but shares ownership of the whole
                      // SplitFile, so a callback that holds the reader also keeps the file around
                      // it. The line table is left out by the final false.
                      for (Node& node : unit_files(std::shared_ptr<const DwarfReader>(file, file->reader.get()),
                                                   *search.unit, split_unit_bytes(*file, *search.unit), false)) {
                        children.push_back(std::move(node));
                      }
                      // The owner is a pair because the children depend on both objects: the
                      // DwarfFiles that runs the search and the split file that was found.
                      return PlannedChildren{std::move(children),
                                             std::make_shared<std::pair<std::shared_ptr<const DwarfFiles>,
                                                                        std::shared_ptr<const SplitFile>>>(files, file)};
                    },
                    0};
  return lazy_dir("split_unit", std::move(lazy));
}

// Keys have neither a leading dot nor a platform's prefix. A nullopt means the section holds no
// units, which is also how callers tell unit sections from the rest.
std::optional<DwarfUnitSection> unit_section_of(std::string_view key) {
  if (key == "debug_info") return DwarfUnitSection::Info;
  if (key == "debug_types") return DwarfUnitSection::Types;
  if (key == "debug_info.dwo") return DwarfUnitSection::SplitInfo;
  if (key == "debug_types.dwo") return DwarfUnitSection::SplitTypes;
  return std::nullopt;
}

bool has_unit_section(const DwarfInput& input) {
  return std::any_of(input.sections.begin(), input.sections.end(), [](const DwarfSection& section) {
    const std::optional<std::string> key = dwarf_section_key(section.name);
    return key && unit_section_of(*key);
  });
}

// The input with its section `index` first of those of its name, so that it is the one
// read, and its units those of that section.
DwarfInput input_of_units(const DwarfInput& input, size_t index, DwarfUnitSection units) {
  DwarfInput chosen = input;
  // The sections before `index` move back by one and the others stay put: A B C D with index 2
  // becomes C A B D. `index` must be within the list.
  std::rotate(chosen.sections.begin(), chosen.sections.begin() + static_cast<std::ptrdiff_t>(index),
              chosen.sections.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  chosen.unit_section = units;
  return chosen;
}

}  // namespace

// An input may have several unit sections, even of the same name, as with type units in their own
// groups. Each gets its own reader over a reordered copy of the input, because a reader takes its
// units from a single section.
DwarfFiles::DwarfFiles(DwarfInput input, std::optional<SplitUnitPlaces> split) {
  for (size_t i = 0; i < input.sections.size(); ++i) {
    const DwarfSection& section = input.sections[i];
    const std::optional<std::string> key = dwarf_section_key(section.name);
    const std::optional<DwarfUnitSection> units = key ? unit_section_of(*key) : std::nullopt;
    if (!units) continue;
    // The address of the bytes shown in the tree identifies the section later, in unit_reader().
    // Where `shown` is set, it differs from the bytes that are decoded.
    unit_readers_.push_back(UnitReader{section.shown.value_or(section.bytes).data(),
                                       std::make_unique<DwarfReader>(input_of_units(input, i, *units))});
  }
  // Leaves `reader_` null, which the other methods do not expect; make() turns such an input down
  // beforehand.
  if (unit_readers_.empty()) return;
  auto info = std::find_if(unit_readers_.begin(), unit_readers_.end(), [](const UnitReader& units) {
    return units.reader->input().unit_section == DwarfUnitSection::Info;
  });
  // Prefers the first .debug_info; an input with only type or split units falls back to its first
  // unit section.
  reader_ = (info != unit_readers_.end() ? info : unit_readers_.begin())->reader.get();
  // Split units are looked for only from a .debug_info section, where their skeletons are.
  if (split && info != unit_readers_.end()) {
    split_units_ = std::make_unique<SplitUnits>(std::move(*split), reader_->input());
  }
}
DwarfFiles::~DwarfFiles() = default;

// Returns null when the input has no unit section, so callers must test the result. Objects have
// to be made through a shared_ptr, since add() and source_lines() call shared_from_this().
std::shared_ptr<const DwarfFiles> DwarfFiles::make(DwarfInput input, std::optional<SplitUnitPlaces> split) {
  if (!has_unit_section(input)) return nullptr;
  return std::make_shared<const DwarfFiles>(std::move(input), std::move(split));
}

void DwarfFiles::add(std::string_view section_name, Bytes bytes, std::vector<Node>& children) const {
  auto key = dwarf_section_key(section_name);
  if (!key) return;
  // Comes before the is_decoded() test because units are matched by section and not by name: a
  // second .debug_info gets its own directory, though its name is already taken.
  if (const DwarfReader* units = unit_reader(bytes)) children.push_back(units_directory(*units, bytes));
  if (!is_decoded(*key, bytes)) return;
  auto self = shared_from_this();
  // A plain pointer is enough here, as the callbacks that use it also capture `self`, which owns
  // the reader.
  const DwarfReader* tables = &table_reader(*key);
  // Cuts the four characters of ".dwo", so "debug_abbrev.dwo" is handled as "debug_abbrev". The
  // view points into the local `key`, so callbacks that need the key take a copy.
  const std::string_view plain_key = std::string_view(*key).substr(0, key->ends_with(".dwo") ? key->size() - 4 : key->size());
  if (plain_key == "debug_abbrev") {
    children.push_back(lazy_file("abbreviations", bytes, [self, tables](Sink& sink) -> Result<> {
      append_abbreviation_tables(sink, tables->abbreviation_tables());
      return {};
    }));
  }
  const bool ranges = plain_key == "debug_rnglists" || plain_key == "debug_ranges";
  const bool locations = plain_key == "debug_loclists" || plain_key == "debug_loc";
  if (ranges || locations) {
    const DwarfListKind kind = ranges ? DwarfListKind::Ranges : DwarfListKind::Locations;
    const char* name = ranges ? "range_lists" : "location_lists";
    children.push_back(lazy_file(name, bytes, [self, tables, kind](Sink& sink) -> Result<> {
      append_list_tables(sink, tables->list_tables(kind), kind);
      return {};
    }));
  }
  if (plain_key == "debug_str_offsets") {
    const std::string strings = key->ends_with(".dwo") ? "debug_str.dwo" : "debug_str";
    children.push_back(lazy_file("string_offsets", bytes, [self, key = *key, strings](Sink& sink) -> Result<> {
      const ByteReader offsets(self->section_bytes(key), self->reader().input().big_endian);
      append_string_offset_tables(sink, read_string_offsets(offsets, StringTable(self->section_bytes(strings))));
      return {};
    }));
  }
  if (plain_key == "debug_macro" || plain_key == "debug_macinfo") {
    const bool macinfo = plain_key == "debug_macinfo";
    // A split file's macros take their strings from its own `.dwo` string sections.
    const std::string suffix = key->ends_with(".dwo") ? ".dwo" : "";
    children.push_back(lazy_file("macros", bytes, [self, tables, macinfo, key = *key, suffix](Sink& sink) -> Result<> {
      const bool big_endian = self->reader().input().big_endian;
      const StringTable strings(self->section_bytes("debug_str" + suffix));
      DwarfRead<std::vector<DwarfMacroUnit>> units =
          read_macros(ByteReader(self->section_bytes(key), big_endian), strings, macinfo);
      // Entries that refer to strings by index need each unit's place in the string offsets table,
      // which comes from the units. This extra work is skipped when no entry does so.
      if (has_string_indexes(units.value)) {
        resolve_string_indexes(units.value, macro_string_offsets(*tables),
                               ByteReader(self->section_bytes("debug_str_offsets" + suffix), big_endian), strings);
      }
      append_macro_units(sink, units, macinfo);
      return {};
    }));
  }
  if (*key == "debug_cu_index" || *key == "debug_tu_index") {
    children.push_back(lazy_file("unit_index", bytes, [self, key = *key](Sink& sink) -> Result<> {
      append_unit_index(sink, read_unit_index(ByteReader(self->section_bytes(key), self->reader().input().big_endian)));
      return {};
    }));
  }
  if (*key == "debug_aranges") {
    children.push_back(lazy_file("address_ranges", bytes, [self](Sink& sink) -> Result<> {
      append_address_range_sets(sink, self->reader().address_range_sets());
      return {};
    }));
  }
}

const DwarfReader* DwarfFiles::unit_reader(Bytes bytes) const {
  // Compares addresses and not contents, so `bytes` must be the very bytes shown for the section.
  for (const UnitReader& units : unit_readers_) {
    if (units.shown == bytes.data()) return units.reader.get();
  }
  return nullptr;
}

// Chooses the first reader whose units are split or not as the key is, so that a .dwo table is
// read along with split units. If there is none, the main reader serves.
const DwarfReader& DwarfFiles::table_reader(std::string_view key) const {
  const bool split = key.ends_with(".dwo");
  for (const UnitReader& units : unit_readers_) {
    if (is_split_unit_section(units.reader->input().unit_section) == split) return *units.reader;
  }
  return *reader_;
}

// A section that is absent gives empty bytes, the same as one that is empty;
// has_line_information() relies on this.
Bytes DwarfFiles::section_bytes(std::string_view key) const {
  const DwarfSection* section = find_dwarf_section(reader_->input(), key);
  return section ? section->bytes : Bytes{};
}

// Of several sections with one name, only the one that the lookup returns is decoded. The others
// fail the address test, so its tables are not repeated under them.
bool DwarfFiles::is_decoded(std::string_view key, Bytes bytes) const {
  const DwarfSection* section = find_dwarf_section(reader_->input(), key);
  return section && section->shown.value_or(section->bytes).data() == bytes.data();
}

// Estimates the work of writing the directory. Only the main reader's units can lead to split
// files, and each skeleton among them adds 1 MiB: a section of 5000 bytes with two skeletons
// counts as 5000 + 2 * 1048576 = 2102152.
uint64_t DwarfFiles::units_work(const DwarfReader& reader, Bytes section) const {
  if (!split_units_ || &reader != reader_) return section.size();
  const ByteReader info(section_bytes("debug_info"), reader.input().big_endian);
  return section.size() + count_skeleton_units(info, !section_bytes("debug_addr").empty()) * SPLIT_UNIT_WORK;
}

Node DwarfFiles::units_directory(const DwarfReader& reader, Bytes section) const {
  auto self = shared_from_this();
  // Points at one reader while owning the whole DwarfFiles, so the unit callbacks need to hold
  // only this.
  const std::shared_ptr<const DwarfReader> held(self, &reader);
  const bool split = is_split_unit_section(reader.input().unit_section);
  LazyChildren lazy{[self, held, section, split]() {
                      DwarfUnits units = held->units();
                      std::vector<Node> children;
                      const uint64_t n = units.units.size();
                      for (uint64_t i = 0; i < n; ++i) {
                        const DwarfUnitSummary& unit = units.units[i];
                        std::vector<Node> files = unit_files(held, unit, unit_bytes(section, unit), !split);
                        // A unit with a .dwo name gets a `split_unit` directory beside its own
                        // files. The search waits until that directory is listed, so listing the
                        // units opens no split files.
                        if (self->split_units_ && !unit.dwo_name.empty()) {
                          files.push_back(split_unit_directory(self, *self->split_units_, unit));
                        }
                        children.push_back(dir_node(entry_index(i, n) + " " + unit_label(unit), std::move(files)));
                      }
                      if (!units.errors.empty()) {
                        // Problems met while reading the units become entries after those that
                        // could be read.
                        for (Node& node : error_entry(join(units.errors, "\n"))) children.push_back(std::move(node));
                      }
                      return PlannedChildren{std::move(children), self};
                    },
                    units_work(reader, section)};
  return lazy_dir("units", std::move(lazy));
}

const DwarfSourceIndex& DwarfFiles::source_index() const {
  // Building the index can mean opening split files, so it is done once, on first use, and shared
  // by all callers and threads.
  std::call_once(index_once_, [this] {
    DwarfSplitFunctions split;
    if (split_units_) {
      // Called for a skeleton while the index is built, to fetch the functions its split unit
      // holds. A nullopt says that no split unit was found.
      split = [this](const DwarfUnitSummary& skeleton) -> std::optional<DwarfRead<std::vector<DwarfFunction>>> {
        const SplitUnitSearch search = split_units_->find(skeleton);
        if (!search.unit) return std::nullopt;
        return search.file->reader->code_functions(search.unit->offset);
      };
    }
    index_ = std::make_unique<DwarfSourceIndex>(DwarfSourceIndex::build(*reader_, split));
  });
  return *index_;
}

bool DwarfFiles::has_line_information() const { return !section_bytes("debug_line").empty(); }

std::vector<std::string> DwarfFiles::producers() const {
  std::vector<std::string> producers;
  std::set<std::string> seen;
  for (const DwarfUnitSummary& unit : reader_->units().units) {
    // insert() reports true only the first time a producer is seen, so duplicates drop out and the
    // order of the units is kept, which the set alone would lose.
    if (!unit.producer.empty() && seen.insert(unit.producer).second) producers.push_back(unit.producer);
  }
  return producers;
}

std::shared_ptr<const SourceLines> DwarfFiles::source_lines() const {
  return std::make_shared<const IndexSourceLines>(shared_from_this());
}

// `find` is only stored here; it runs at the first append().
std::shared_ptr<const SourceLines> deferred_source_lines(std::function<FoundDebugFiles()> find) {
  return std::make_shared<const DeferredSourceLines>(std::move(find));
}

}  // namespace tessel
