#include "planner/planner.hpp"

#include <memory>
#include <vector>

#include "elf/elf_tree.hpp"
#include "macho/fat_tree.hpp"
#include "macho/macho_tree.hpp"
#include "planner/archive_tree.hpp"

namespace tessel {
namespace {

std::vector<Node> top_level_entries(Bytes data, FileKind kind, UnsupportedItems& unsupported,
                                    const PlanOptions& options);

// A member of an archive is planned as the file it would be on its own; an archive
// inside an archive is not opened.
std::vector<Node> member_entries(Bytes member, UnsupportedItems& unsupported, const PlanOptions& options) {
  Result<FileKind> kind = mountable_kind(member);
  if (!kind.ok()) return error_entry("Not an object file: " + kind.error().message);
  if (*kind == FileKind::Archive) return error_entry("Not an object file: an archive inside an archive");
  return top_level_entries(member, *kind, unsupported, options);
}

std::vector<Node> top_level_entries(Bytes data, FileKind kind, UnsupportedItems& unsupported,
                                    const PlanOptions& options) {
  if (kind == FileKind::Archive) {
    return build_archive_tree(data, unsupported, [options](Bytes member, UnsupportedItems& items) {
      return member_entries(member, items, options);
    });
  }
  if (kind == FileKind::MachOFat64) {
    unsupported.add("Fat64 unsupported");
    return error_entry("Fat64 unsupported");
  }
  Result<ParsedObject> parsed = parse_object(data, kind);
  if (!parsed.ok()) return error_entry("gimli error: " + parsed.error().message);
  ParsedObject& object = *parsed;
  if (auto* elf = std::get_if<ElfView>(&object)) {
    return build_elf_tree(std::make_shared<const ElfView>(std::move(*elf)), unsupported, options);
  }
  if (auto* macho = std::get_if<MachoView>(&object)) {
    return build_macho_tree(std::make_shared<const MachoView>(std::move(*macho)), unsupported, options);
  }
  if (auto* fat = std::get_if<FatFile>(&object)) return build_fat_tree(fat->data, unsupported, options);
  return error_entry("Unsupported format: " + std::get<OtherFormat>(object).name);
}

}  // namespace

Result<FileKind> mountable_kind(Bytes data) {
  Result<FileKind> kind = detect_kind(data);
  if (!kind.ok()) return kind;
  Result<> supported = check_supported(*kind);
  if (!supported.ok()) return supported.error();
  return kind;
}

Node plan_bytes(Bytes data, const std::string& name, const PlanOptions& options) {
  Result<FileKind> kind = detect_kind(data);
  if (!kind.ok()) return dir_node(name, error_entry("gimli error: " + kind.error().message));
  return plan_tree(data, *kind, name, options);
}

Node plan_tree(Bytes data, FileKind kind, const std::string& name, const PlanOptions& options) {
  UnsupportedItems unsupported;
  std::vector<Node> entries = top_level_entries(data, kind, unsupported, options);
  if (!unsupported.empty()) {
    entries.push_back(file_node("unsupported_items", unsupported_items_text(unsupported)));
  }
  return dir_node(name, std::move(entries));
}

std::string unsupported_items_text(const UnsupportedItems& unsupported) {
  std::string text = "The following features are unsupported yet:\n";
  bool first = true;
  for (const std::string& item : unsupported.items()) {
    if (!first) text.push_back('\n');
    text.append(item);
    first = false;
  }
  text.append("\nPlease, open a new issue if any of the features above have high importance for you\n");
  text.append(ISSUE_TRACKER_URL);
  text.push_back('\n');
  return text;
}

std::string mounted_line(const std::string& input, const std::string& output) {
  return "Mounted '" + input + "' at '" + output + "'\n";
}

std::string cannot_mount_line(const std::string& input, const std::string& reason) {
  return "Cannot mount '" + input + "': " + reason + "\n";
}

}  // namespace tessel
