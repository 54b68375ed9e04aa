#include "dwarf/tree/debug_files.hpp"

#include <set>

#include <algorithm>

#include "base/text.hpp"
#include "dwarf/read/macros.hpp"
#include "dwarf/read/names.hpp"
#include "dwarf/read/reader.hpp"
#include "dwarf/read/source_index.hpp"
#include "dwarf/read/unit_index.hpp"
#include "dwarf/text/unit_text.hpp"

namespace tessel {
namespace {

class IndexSourceLines : public SourceLines {
 public:
  explicit IndexSourceLines(std::shared_ptr<const DwarfFiles> files) : files_(std::move(files)) {}
  void append(std::string& out, uint64_t from, uint64_t to) const override {
    append_source_lines(out, files_->source_index(), from, to);
  }

 private:
  std::shared_ptr<const DwarfFiles> files_;
};

class DeferredSourceLines : public SourceLines {
 public:
  explicit DeferredSourceLines(std::function<FoundDebugFiles()> find) : find_(std::move(find)) {}
  void append(std::string& out, uint64_t from, uint64_t to) const override {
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

std::string unit_label(const DwarfUnitSummary& unit) {
  if (!unit.name.empty()) return utf8_prefix(unit.name);
  std::string_view tag = dwarf_tag_name(unit.tag);
  return unit.tag == 0 || tag.empty() ? "unit at " + hex(unit.offset) : std::string(tag);
}

Bytes unit_bytes(Bytes section, const DwarfUnitSummary& unit) {
  if (unit.offset >= section.size()) return {};
  return section.subspan(unit.offset, std::min<uint64_t>(unit.size, section.size() - unit.offset));
}

Node unit_directory(std::shared_ptr<const DwarfFiles> files, const DwarfUnitSummary& unit, std::string name,
                    Bytes bytes) {
  const uint64_t offset = unit.offset;
  std::vector<Node> children;
  children.push_back(file_node("header", unit_header_text(unit)));
  for (bool human : {true, false}) {
    children.push_back(lazy_file(human ? "entries.human_readable" : "entries.raw", bytes,
                                 [files, offset, human](Sink& sink) -> Result<> {
                                   std::vector<std::string> errors =
                                       files->reader().entries(offset, [&sink, human](const DwarfEntry& entry) {
                                         append_entry(sink.out(), entry, human);
                                         sink.checkpoint();
                                       });
                                   append_error_rows(sink, errors);
                                   return {};
                                 }));
  }
  children.push_back(lazy_file("functions", bytes, [files, offset](Sink& sink) -> Result<> {
    append_functions(sink, files->reader().functions(offset));
    return {};
  }));
  for (bool human : {true, false}) {
    children.push_back(lazy_file(human ? "lines.human_readable" : "lines.raw", bytes,
                                 [files, offset, human](Sink& sink) -> Result<> {
                                   append_line_table(sink, files->reader().line_table(offset), human);
                                   return {};
                                 }));
  }
  return dir_node(std::move(name), std::move(children));
}

bool has_unit_section(const DwarfInput& input) {
  return std::any_of(input.sections.begin(), input.sections.end(),
                     [](const DwarfSection& section) { return dwarf_section_key(section.name) == "debug_info"; });
}

}  // namespace

DwarfFiles::DwarfFiles(DwarfInput input) : reader_(std::make_unique<DwarfReader>(std::move(input))) {}
DwarfFiles::~DwarfFiles() = default;

std::shared_ptr<const DwarfFiles> DwarfFiles::make(DwarfInput input) {
  if (!has_unit_section(input)) return nullptr;
  return std::make_shared<const DwarfFiles>(std::move(input));
}

void DwarfFiles::add(std::string_view section_name, Bytes bytes, std::vector<Node>& children) const {
  auto key = dwarf_section_key(section_name);
  if (!key || !is_decoded(*key, bytes)) return;
  if (*key == "debug_info") children.push_back(units_directory(bytes));
  auto self = shared_from_this();
  if (*key == "debug_abbrev") {
    children.push_back(lazy_file("abbreviations", bytes, [self](Sink& sink) -> Result<> {
      append_abbreviation_tables(sink, self->reader().abbreviation_tables());
      return {};
    }));
  }
  const bool ranges = *key == "debug_rnglists" || *key == "debug_ranges";
  const bool locations = *key == "debug_loclists" || *key == "debug_loc";
  if (ranges || locations) {
    const DwarfListKind kind = ranges ? DwarfListKind::Ranges : DwarfListKind::Locations;
    const char* name = ranges ? "range_lists" : "location_lists";
    children.push_back(lazy_file(name, bytes, [self, kind](Sink& sink) -> Result<> {
      append_list_tables(sink, self->reader().list_tables(kind), kind);
      return {};
    }));
  }
  if (*key == "debug_str_offsets") {
    children.push_back(lazy_file("string_offsets", bytes, [self](Sink& sink) -> Result<> {
      const ByteReader offsets(self->section_bytes("debug_str_offsets"), self->reader().input().big_endian);
      append_string_offset_tables(sink, read_string_offsets(offsets, StringTable(self->section_bytes("debug_str"))));
      return {};
    }));
  }
  if (*key == "debug_macro" || *key == "debug_macinfo") {
    const bool macinfo = *key == "debug_macinfo";
    children.push_back(lazy_file("macros", bytes, [self, macinfo, key = *key](Sink& sink) -> Result<> {
      const bool big_endian = self->reader().input().big_endian;
      const StringTable strings(self->section_bytes("debug_str"));
      DwarfRead<std::vector<DwarfMacroUnit>> units =
          read_macros(ByteReader(self->section_bytes(key), big_endian), strings, macinfo);
      if (has_string_indexes(units.value)) {
        resolve_string_indexes(units.value, macro_string_offsets(self->reader()),
                               ByteReader(self->section_bytes("debug_str_offsets"), big_endian), strings);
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

Bytes DwarfFiles::section_bytes(std::string_view key) const {
  for (const DwarfSection& section : reader_->input().sections) {
    if (dwarf_section_key(section.name) == key) return section.bytes;
  }
  return {};
}

bool DwarfFiles::is_decoded(std::string_view key, Bytes bytes) const {
  for (const DwarfSection& section : reader_->input().sections) {
    if (dwarf_section_key(section.name) == key) return section.shown.value_or(section.bytes).data() == bytes.data();
  }
  return false;
}

Node DwarfFiles::units_directory(Bytes section) const {
  auto self = shared_from_this();
  LazyChildren lazy{[self, section]() {
                      DwarfUnits units = self->reader().units();
                      std::vector<Node> children;
                      const uint64_t n = units.units.size();
                      for (uint64_t i = 0; i < n; ++i) {
                        const DwarfUnitSummary& unit = units.units[i];
                        children.push_back(unit_directory(self, unit, entry_index(i, n) + " " + unit_label(unit),
                                                          unit_bytes(section, unit)));
                      }
                      if (!units.errors.empty()) {
                        for (Node& node : error_entry(join(units.errors, "\n"))) children.push_back(std::move(node));
                      }
                      return PlannedChildren{std::move(children), self};
                    },
                    section.size()};
  return lazy_dir("units", std::move(lazy));
}

const DwarfSourceIndex& DwarfFiles::source_index() const {
  std::call_once(index_once_,
                 [this] { index_ = std::make_unique<DwarfSourceIndex>(DwarfSourceIndex::build(*reader_)); });
  return *index_;
}

bool DwarfFiles::has_line_information() const { return !section_bytes("debug_line").empty(); }

std::vector<std::string> DwarfFiles::producers() const {
  std::vector<std::string> producers;
  std::set<std::string> seen;
  for (const DwarfUnitSummary& unit : reader_->units().units) {
    if (!unit.producer.empty() && seen.insert(unit.producer).second) producers.push_back(unit.producer);
  }
  return producers;
}

std::shared_ptr<const SourceLines> DwarfFiles::source_lines() const {
  return std::make_shared<const IndexSourceLines>(shared_from_this());
}

std::shared_ptr<const SourceLines> deferred_source_lines(std::function<FoundDebugFiles()> find) {
  return std::make_shared<const DeferredSourceLines>(std::move(find));
}

}  // namespace tessel
