#include "planner/link_index.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/read/archive.hpp"
#include "base/text.hpp"
#include "planner/planner.hpp"

namespace tessel {
namespace {

using NamesOf = std::vector<std::string> LinkNames::*;

// The lines of one index text while they are gathered, names and paths escaped as they
// are written: names are kept once in a single buffer and each line is a name and a
// path number, so an index across thousands of files holds little more than its names.
class IndexLines {
 public:
  void add_file(const std::string& path, std::vector<std::string>& names) {
    const auto file = static_cast<uint32_t>(paths_.size());
    append_tab_field(paths_.emplace_back(), path);
    for (const std::string& name : names) {
      const uint64_t start = names_.size();
      append_tab_field(names_, name);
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

// The sorted, distinct "name<TAB>path" lines of one kind of names.
Producer index_lines(std::shared_ptr<const ObjectWalk> walk, NamesOf names_of) {
  return [walk, names_of](Sink& sink) -> Result<> {
    IndexLines lines;
    (*walk)([&](const std::string& path, Bytes data) {
      LinkNames names = link_names(data);
      lines.add_file(path, names.*names_of);
    });
    lines.write(sink);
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
                  {lazy_file("imports", {}, index_lines(shared, &LinkNames::imported)),
                   lazy_file("modules", {}, index_lines(shared, &LinkNames::modules)),
                   lazy_file("needs", {}, index_lines(shared, &LinkNames::needed)),
                   lazy_file("packages", {}, index_lines(shared, &LinkNames::packages)),
                   lazy_file("producers", {}, index_lines(shared, &LinkNames::producers)),
                   lazy_file("symbols", {}, index_lines(shared, &LinkNames::defined))});
}

}  // namespace tessel
