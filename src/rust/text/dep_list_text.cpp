/*
 * Lays out a decoded package list as a table, turning each package's dependency indices back into
 * names and versions by looking them up in the same list. The rows are written even when decoding
 * stopped part-way, followed by the reason.
 */
#include "rust/text/dep_list_text.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

std::string or_dash(const std::string& text) { return text.empty() ? "-" : column_name(text); }

std::string dependencies_text(const RustDependencyList& list, const RustPackage& package) {
  std::vector<std::string> names;
  for (uint64_t index : package.dependencies) {
    // A list cut short by an error keeps packages whose dependencies come after it.
    if (index >= list.packages.size()) continue;
    const RustPackage& dependency = list.packages[index];
    names.push_back(dependency.name + "@" + dependency.version);
  }
  // With three packages kept, dependencies 1 and 7 show only the package at 1, and 7 alone shows
  // "-".
  return names.empty() ? "-" : column_name(join(names, ","));
}

}  // namespace

void append_rust_packages(Sink& sink, const RustDependencyList& list) {
  std::vector<std::vector<std::string>> rows = {{"Name", "Version", "Source", "Kind", "Root", "Dependencies"}};
  for (const RustPackage& package : list.packages) {
    rows.push_back({column_name(package.name), column_name(package.version), or_dash(package.source),
                    or_dash(package.kind), package.root ? "root" : "-", dependencies_text(list, package)});
  }
  append_aligned_rows(sink, rows);
  if (list.error) sink.out().append("\nerror: ").append(*list.error);
}

}  // namespace tessel
