#include "planner/link_index.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/read/archive.hpp"
#include "base/text.hpp"
#include "demangle/demangle.hpp"
#include "planner/planner.hpp"
#include "summary/text/index_text.hpp"

namespace tessel {
namespace {

using NamesOf = std::vector<std::string> LinkNames::*;
// How a name is shown in an index, or nothing when that index leaves it out.
using ShownName = std::function<std::optional<std::string>(const std::string& name)>;

// The lines of one index text while they are gathered, names and paths escaped as they
// are written: names are kept once in a single buffer and each line is a name and a
// path number, so an index across thousands of files holds little more than its names.
class IndexLines {
 public:
  void add_file(const std::string& path, std::vector<std::string>& names, const ShownName& shown) {
    const auto file = static_cast<uint32_t>(paths_.size());
    append_tab_field(paths_.emplace_back(), path);
    for (const std::string& name : names) {
      std::optional<std::string> text = shown(name);
      if (!text) continue;
      const uint64_t start = names_.size();
      append_tab_field(names_, *text);
      lines_.push_back(Line{start, static_cast<uint32_t>(names_.size() - start), file});
    }
  }

  // Sorted byte-wise, each line once.
  void write(Sink& sink) {
    auto text = [this](const Line& line) {
      return std::pair<std::string_view, std::string_view>(std::string_view(names_).substr(line.start, line.size),
                                                           paths_[line.file]);
    };
    std::sort(lines_.begin(), lines_.end(), [&](const Line& a, const Line& b) { return text(a) < text(b); });
    lines_.erase(std::unique(lines_.begin(), lines_.end(), [&](const Line& a, const Line& b) { return text(a) == text(b); }),
                 lines_.end());
    for (const Line& line : lines_) {
      const auto [name, path] = text(line);
      sink.out().append(name).append(1, '\t').append(path).push_back('\n');
      sink.checkpoint();
    }
  }

 private:
  struct Line {
    uint64_t start;
    uint32_t size;
    uint32_t file;
  };
  std::string names_;
  std::vector<std::string> paths_;
  std::vector<Line> lines_;
};

std::optional<std::string> as_it_is(const std::string& name) { return name; }

// The sorted, distinct "name<TAB>path" lines of one kind of names, each shown by `shown`.
Producer index_lines(std::shared_ptr<const ObjectWalk> walk, NamesOf names_of, ShownName shown = as_it_is) {
  return [walk, names_of, shown](Sink& sink) -> Result<> {
    IndexLines lines;
    (*walk)([&](const std::string& path, Bytes data) {
      LinkNames names = link_names(data);
      lines.add_file(path, names.*names_of, shown);
    });
    lines.write(sink);
    return {};
  };
}

using SummaryLine = std::string (*)(const std::string& path, DecodedFile file);

std::string hardening_line(const std::string& path, DecodedFile file) {
  return hardening_index_line(path, hardening_fields(file));
}

std::string sizes_line(const std::string& path, DecodedFile file) { return sizes_index_line(path, size_totals(file)); }

// One line per file, sorted by path.
Producer index_summary(std::shared_ptr<const ObjectWalk> walk, SummaryLine line_of) {
  return [walk, line_of](Sink& sink) -> Result<> {
    std::vector<std::string> shown;
    (*walk)([&](const std::string& path, Bytes data) {
      visit_decoded_files(path, data, [&](const std::string& file_path, DecodedFile file) {
        shown.push_back(line_of(file_path, file));
      });
    });
    std::sort(shown.begin(), shown.end());
    for (const std::string& line : shown) {
      sink.out().append(line);
      sink.checkpoint();
    }
    return {};
  };
}

}  // namespace

void visit_objects(const std::string& path, Bytes data, const ObjectVisitor& visit) {
  if (!is_archive(data)) return visit(path, data);
  const ParsedArchive archive = parse_archive(data);
  for (const ArchiveMember& member : archive.members) {
    if (!member.data.empty()) visit(path + "(" + member.name + ")", member.data);
  }
}

Node index_directory(ObjectWalk walk) {
  auto shared = std::make_shared<const ObjectWalk>(std::move(walk));
  return dir_node(std::string(INDEX_DIRECTORY_NAME),
                  {lazy_file("hardening", {}, index_summary(shared, hardening_line)),
                   lazy_file("imports", {}, index_lines(shared, &LinkNames::imported)),
                   lazy_file("modules", {}, index_lines(shared, &LinkNames::modules)),
                   lazy_file("needs", {}, index_lines(shared, &LinkNames::needed)),
                   lazy_file("packages", {}, index_lines(shared, &LinkNames::packages)),
                   lazy_file("producers", {}, index_lines(shared, &LinkNames::producers)),
                   lazy_file("sizes", {}, index_summary(shared, sizes_line)),
                   lazy_file("symbols", {}, index_lines(shared, &LinkNames::defined)),
                   lazy_file("symbols_demangled", {},
                             index_lines(shared, &LinkNames::defined, [](const std::string& name) { return demangled(name); }))});
}

}  // namespace tessel
