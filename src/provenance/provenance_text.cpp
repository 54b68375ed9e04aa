/*
 * Writes the `provenance` text as rows of a padded source and its words, joined by line feeds.
 * Producers come first, then one summary row each for Go and Rust when those records are present.
 */
#include "provenance/provenance_text.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

// Leaves two columns after LC_BUILD_VERSION, which has 16 characters.
constexpr size_t SOURCE_WIDTH = 18;

// Escaping keeps a line feed inside a producer's words from splitting its row.
std::string one_line(std::string_view text) {
  return utf8_prefix_escaped(Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string count_text(uint64_t count, std::string_view one, std::string_view many) {
  return dec(count) + " " + std::string(count == 1 ? one : many);
}

// Version go1, main module m at v2 and one dependency give "go1, m v2, 1 dependency"; without a
// main module the middle part is left out.
std::string go_text(const GoBuildInfo& info) {
  std::string text = info.version;
  if (info.main_module) text += ", " + info.main_module->module.path + " " + info.main_module->module.version;
  return text + ", " + count_text(info.dependencies.size(), "dependency", "dependencies");
}

std::string rust_text(const RustDependencyList& list) {
  std::string text = count_text(list.packages.size(), "package", "packages");
  for (const RustPackage& package : list.packages) {
    if (package.root) text += ", root " + package.name + " " + package.version;
  }
  return text;
}

}  // namespace

bool has_provenance(const ProvenanceRecords& records) {
  // The function table is not tested because append_provenance has no row for it; counting it
  // would give an empty file.
  return !records.producers.empty() || records.go_buildinfo || records.rust_dependencies;
}

void append_provenance(Sink& sink, const ProvenanceRecords& records) {
  Rows rows(sink, "\n");
  const auto add = [&rows](std::string_view source, std::string_view text) {
    rows.add(pad_right(source, SOURCE_WIDTH) + one_line(text));
  };
  for (const ProducerRecord& producer : records.producers) add(producer.source, producer.text);
  if (records.go_buildinfo) add("Go build info", go_text(*records.go_buildinfo));
  if (records.rust_dependencies) add("Rust packages", rust_text(*records.rust_dependencies));
}

}  // namespace tessel
