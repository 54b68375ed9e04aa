#include "provenance/provenance_entries.hpp"

#include "go/text/buildinfo_text.hpp"

namespace tessel {
namespace {

Node go_buildinfo_entry(std::shared_ptr<const GoBuildInfo> info) {
  std::vector<Node> files;
  for (bool human : {true, false}) {
    files.push_back(lazy_file(human ? "buildinfo.human_readable" : "buildinfo.raw", {},
                              [info, human](Sink& sink) -> Result<> {
                                append_go_buildinfo(sink, *info, human);
                                return {};
                              }));
  }
  files.push_back(lazy_file("modules", {}, [info](Sink& sink) -> Result<> {
    append_go_modules(sink, *info);
    return {};
  }));
  return dir_node("go_buildinfo", std::move(files));
}

}  // namespace

std::vector<Node> provenance_entries(const ProvenanceRecords& records) {
  std::vector<Node> entries;
  if (records.go_buildinfo) entries.push_back(go_buildinfo_entry(records.go_buildinfo));
  return entries;
}

}  // namespace tessel
