#include "planner/link_index.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "reader/archive.hpp"
#include "reader/link_names.hpp"

namespace tessel {
namespace {

using NamesOf = std::vector<std::string> LinkNames::*;

// The sorted, distinct "name<TAB>path" lines of one kind of names.
Producer index_lines(std::shared_ptr<const ObjectWalk> walk, NamesOf names_of) {
  return [walk, names_of](Sink& sink) -> Result<> {
    std::vector<std::string> lines;
    (*walk)([&](const std::string& path, Bytes data) {
      LinkNames names = link_names(data);
      for (std::string& name : names.*names_of) lines.push_back(std::move(name) + '\t' + path);
    });
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    for (const std::string& line : lines) {
      sink.out().append(line).push_back('\n');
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
                  {lazy_file("imports", {}, index_lines(shared, &LinkNames::imported)),
                   lazy_file("needs", {}, index_lines(shared, &LinkNames::needed)),
                   lazy_file("symbols", {}, index_lines(shared, &LinkNames::defined))});
}

}  // namespace tessel
