/*
 * Turns decoded Go build information into text, either as labelled fields for people, as the raw
 * header fields and module lines, or as a table of modules. Strings from the file pass through an
 * escaping or column helper before they reach the sink's buffer. Decoding may have stopped early,
 * so each public function writes what is there and puts the error last.
 */
#include "go/text/buildinfo_text.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

// The longest label, "Build settings:", takes 15 characters, which leaves one space before its
// value.
constexpr size_t LABEL_WIDTH = 16;

// A string from the file on one line of a text: control bytes are escaped.
std::string one_line(std::string_view text) {
  return utf8_prefix_escaped(Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A label and its value; a value without a label continues the field above it.
void field(std::string& out, std::string_view label, std::string_view value) {
  out.append(pad_right(label.empty() ? std::string() : std::string(label) + ":", LABEL_WIDTH));
  out.append(value).push_back('\n');
}

std::string form_text(const GoBuildInfo& info) {
  return info.inline_strings() ? "inline strings (Go 1.18 and later)" : "pointers to strings (before Go 1.18)";
}

// The checksums are left out here; append_go_modules() shows them.
std::string module_text(const GoModule& module) {
  std::string text = one_line(module.module.path) + " " + one_line(module.module.version);
  if (module.replacement) {
    text += " => " + one_line(module.replacement->path) + " " + one_line(module.replacement->version);
  }
  return text;
}

void append_human(std::string& out, const GoBuildInfo& info) {
  field(out, "Go version", one_line(info.version));
  field(out, "Form", form_text(info));
  field(out, "Pointer size", dec(info.pointer_size));
  field(out, "Byte order", info.big_endian() ? "big endian" : "little endian");
  if (!info.main_package.empty()) field(out, "Main package", one_line(info.main_package));
  if (info.main_module) field(out, "Main module", module_text(*info.main_module));
  field(out, "Dependencies", dec(info.dependencies.size()));
  std::string_view label = "Build settings";
  for (const GoBuildSetting& setting : info.settings) {
    field(out, label, one_line(setting.key) + "=" + one_line(setting.value));
    // Only the first setting carries the label; the later ones line up under its value.
    label = "";
  }
  // The loop did not run in this case, so the label is still "Build settings".
  if (info.settings.empty()) field(out, label, "none");
}

// The magic is printed from the constant, since GoBuildInfo does not keep the section's own bytes.
void append_raw(std::string& out, const GoBuildInfo& info) {
  std::string magic;
  for (char c : GO_BUILDINFO_MAGIC) append_hex_byte(magic, static_cast<uint8_t>(c));
  field(out, "magic", magic);
  field(out, "pointer size", hex(info.pointer_size));
  field(out, "flags", hex(info.flags));
  field(out, "version", one_line(info.version));
  // The module information spans several lines, so it does not go through one_line(), which would
  // escape its line ends.
  out.append("modinfo:\n").append(utf8_prefix(info.modinfo));
}

}  // namespace

void append_go_buildinfo(Sink& sink, const GoBuildInfo& info, bool human) {
  std::string& out = sink.out();
  if (human) {
    append_human(out, info);
  } else {
    append_raw(out, info);
  }
  if (info.error) out.append("error: ").append(*info.error).push_back('\n');
}

void append_go_modules(Sink& sink, const GoBuildInfo& info) {
  // All rows are gathered before any is written, because a column's width depends on its longest
  // cell.
  std::vector<std::vector<std::string>> rows = {{"Kind", "Path", "Version", "Sum"}};
  const auto add = [&rows](std::string kind, const GoModuleVersion& module) {
    rows.push_back({std::move(kind), column_name(module.path), column_name(module.version),
                    module.sum.empty() ? "-" : column_name(module.sum)});
  };
  // A replacement's row must directly follow its module's row, as nothing else in the table links
  // the two.
  const auto add_module = [&](std::string kind, const GoModule& module) {
    add(std::move(kind), module.module);
    if (module.replacement) add("=>", *module.replacement);
  };
  if (info.main_module) add_module("mod", *info.main_module);
  for (const GoModule& module : info.dependencies) add_module("dep", module);
  append_aligned_rows(sink, rows);
  // Here the line break comes before the error and none follows it, unlike in
  // append_go_buildinfo().
  if (info.error) sink.out().append("\nerror: ").append(*info.error);
}

}  // namespace tessel
