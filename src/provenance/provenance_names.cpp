/*
 * Turns decoded provenance records into names for the index, appended to the packages, producers
 * and modules of a LinkNames. Nothing is sorted or checked for duplicates here, and what the lists
 * already hold is kept, so several slices can add to one object.
 */
#include "provenance/provenance_names.hpp"

#include "base/text.hpp"
#include "rust/read/json.hpp"

namespace tessel {
namespace {

// The "@" is written even when the version is empty: "a" without a version gives "a@".
std::string at_version(std::string_view name, std::string_view version) {
  return utf8_prefix(name) + "@" + utf8_prefix(version);
}

// "name@version" of a packaging metadata note's JSON; the JSON itself when it names no
// package.
std::string package_name(const std::string& json) {
  Result<JsonValue> document = parse_json(json);
  if (document.ok()) {
    const JsonValue* name = document->member("name");
    const JsonValue* version = document->member("version");
    // Both members must be there and be strings; a note with a name but no version falls through
    // to its whole JSON.
    if (name && name->string() && version && version->string()) return at_version(*name->string(), *version->string());
  }
  return utf8_prefix(json);
}

}  // namespace

void add_provenance_names(const ProvenanceRecords& records, LinkNames& names) {
  for (const ProducerRecord& producer : records.producers) {
    // The source alone decides the list, so its spelling must match what the record's maker wrote.
    if (producer.source == ".note.package") {
      names.packages.push_back(package_name(producer.text));
    } else {
      names.producers.push_back(utf8_prefix(producer.text));
    }
  }
  if (const auto& go = records.go_buildinfo) {
    if (!go->version.empty()) names.producers.push_back(utf8_prefix(go->version));
    if (go->main_module) names.modules.push_back(at_version(go->main_module->module.path, go->main_module->module.version));
    for (const GoModule& module : go->dependencies) {
      names.modules.push_back(at_version(module.module.path, module.module.version));
    }
  }
  if (const auto& rust = records.rust_dependencies) {
    for (const RustPackage& package : rust->packages) names.modules.push_back(at_version(package.name, package.version));
  }
}

}  // namespace tessel
