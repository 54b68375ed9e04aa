#include "mount/mount.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "elf/elf_tree.hpp"
#include "macho/fat_tree.hpp"
#include "macho/macho_tree.hpp"
#include "reader/object_reader.hpp"
#include "writer/writer.hpp"

namespace tessel {
namespace {

std::vector<Node> entries_for_unparsed(Bytes data, const std::string& failure, MountContext& ctx) {
  auto kind = detect_kind(data);
  const FileKind* detected = std::get_if<FileKind>(&kind);
  if (detected && *detected == FileKind::MachOFat32) return build_fat_tree(data, ctx);
  if (detected && *detected == FileKind::MachOFat64) {
    ctx.add_unsupported("Fat64 unsupported");
    return error_entry("Fat64 unsupported");
  }
  return error_entry("gimli error: " + failure);
}

std::vector<Node> top_level_entries(Bytes data, MountContext& ctx) {
  auto parsed = parse_object(data);
  if (auto* failure = std::get_if<std::string>(&parsed)) return entries_for_unparsed(data, *failure, ctx);
  ParsedObject& object = std::get<ParsedObject>(parsed);
  if (auto* elf = std::get_if<ElfView>(&object)) return build_elf_tree(std::make_shared<const ElfView>(std::move(*elf)), ctx);
  if (auto* macho = std::get_if<MachoView>(&object)) return build_macho_tree(*macho, ctx);
  return error_entry("Unsupported format: " + std::get<OtherFormat>(object).name);
}

void print_cannot_mount(const std::string& input, const std::string& reason) {
  std::fputs(cannot_mount_line(input, reason).c_str(), stdout);
}

}  // namespace

std::string mounted_line(const std::string& input, const std::string& output) {
  return "Mounted '" + input + "' at '" + output + "'\n";
}

std::string cannot_mount_line(const std::string& input, const std::string& reason) {
  return "Cannot mount '" + input + "': " + reason + "\n";
}

std::optional<std::string> check_kind(const std::string& input) {
  auto file = InputFile::open(input);
  if (auto* reason = std::get_if<std::string>(&file)) return *reason;
  auto kind = detect_kind(std::get<std::unique_ptr<InputFile>>(file)->bytes());
  if (auto* failure = std::get_if<std::string>(&kind)) return *failure;
  return refusal_text(std::get<FileKind>(kind));
}

Node build_tree_from_bytes(Bytes data, const std::string& name) {
  MountContext ctx;
  std::vector<Node> entries = top_level_entries(data, ctx);
  if (!ctx.unsupported().empty()) {
    entries.push_back(file_node("unsupported_items", unsupported_items_text(ctx)));
  }
  return dir_node(name, std::move(entries));
}

MountedTree build_tree(const std::string& input) {
  auto file = InputFile::open(input);
  if (auto* reason = std::get_if<std::string>(&file)) {
    return MountedTree{nullptr, dir_node(input, error_entry("file error: " + *reason))};
  }
  MountedTree tree{std::move(std::get<std::unique_ptr<InputFile>>(file)), {}};
  tree.root = build_tree_from_bytes(tree.input->bytes(), input);
  return tree;
}

std::string unsupported_items_text(const MountContext& ctx) {
  std::string text = "The following features are unsupported yet:\n";
  bool first = true;
  for (const std::string& item : ctx.unsupported()) {
    if (!first) text.push_back('\n');
    text.append(item);
    first = false;
  }
  text.append("\nPlease, open a new issue if any of the features above have high importance for you\n");
  text.append(ISSUE_TRACKER_URL);
  text.push_back('\n');
  return text;
}

int mount(const std::string& input, const std::string& output, bool clean) {
  if (auto reason = check_kind(input)) {
    print_cannot_mount(input, *reason);
    return 1;
  }
  MountedTree tree = build_tree(input);
  if (clean) {
    std::error_code ignored;
    std::filesystem::remove_all(output, ignored);
  }
  if (::mkdir(output.c_str(), 0777) != 0) {
    print_cannot_mount(input, std::strerror(errno));
    return 1;
  }
  WriteOptions options;
  if (tree.input) options.release = [&input = *tree.input](Bytes part) { input.release(part); };
  if (auto fault = write_tree(output, tree.root, options)) {
    if (fault->kind == Fault::Kind::Write) {
      print_cannot_mount(input, fault->reason);
    } else {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", fault_text(*fault).c_str());
    }
    return 1;
  }
  std::fputs(mounted_line(input, output).c_str(), stdout);
  return 0;
}

}  // namespace tessel
