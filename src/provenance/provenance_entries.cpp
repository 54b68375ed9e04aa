/*
 * Builds the summary entries that tell what a file was built from, a group for each kind of record
 * present. The texts are left to callbacks that own what they read, through shared pointers or a
 * copy, so the nodes stay usable after the records passed in are gone.
 */
#include "provenance/provenance_entries.hpp"

#include "go/text/buildinfo_text.hpp"
#include "go/text/functions_text.hpp"
#include "provenance/provenance_text.hpp"
#include "rust/text/dep_list_text.hpp"

namespace tessel {
namespace {

Node go_buildinfo_entry(std::shared_ptr<const GoBuildInfo> info) {
  std::vector<Node> files;
  // Both files come from the same decoded record; `human` is captured by value because the
  // callback outlives the loop.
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

Node go_functions_entry(std::shared_ptr<const Result<GoFunctionTable>> table) {
  // A table that was found but could not be read keeps its directory, with the error inside. A
  // null pointer means there is no table, and provenance_entries must filter it out before this
  // dereference.
  if (!table->ok()) return dir_node("go_functions", error_entry("Cannot read the Go function table: " + table->error().message));
  std::vector<Node> files;
  files.push_back(lazy_file("header", {}, [table](Sink& sink) -> Result<> {
    append_go_pcln_header(sink, table->value().header());
    return {};
  }));
  files.push_back(lazy_file("functions", {}, [table](Sink& sink) -> Result<> {
    append_go_functions(sink, table->value());
    return {};
  }));
  return dir_node("go_functions", std::move(files));
}

}  // namespace

std::vector<Node> provenance_entries(const ProvenanceRecords& records) {
  std::vector<Node> entries;
  if (has_provenance(records)) {
    // Copies the records, since the reference may no longer be valid when the file is produced.
    entries.push_back(lazy_file("provenance", {}, [records](Sink& sink) -> Result<> {
      append_provenance(sink, records);
      return {};
    }));
  }
  if (records.go_buildinfo) entries.push_back(go_buildinfo_entry(records.go_buildinfo));
  if (records.go_functions) entries.push_back(go_functions_entry(records.go_functions));
  if (auto list = records.rust_dependencies) {
    entries.push_back(lazy_file("rust_dependencies", {}, [list](Sink& sink) -> Result<> {
      append_rust_packages(sink, *list);
      return {};
    }));
  }
  return entries;
}

}  // namespace tessel
