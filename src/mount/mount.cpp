/*
 * Opens an input file, detects its kind, plans a tree of nodes over its mapped bytes and writes
 * that tree to an output place. `mount` does all of it and prints the outcome, while `build_tree`
 * stops at the planned tree and turns an unreadable or undetected input into an error entry. Both
 * end up in `planned_tree`, whose MountContext gathers unsupported features during planning. Files
 * are produced from the mapping, so MountedTree keeps the InputFile beside the nodes and has to
 * stay alive until writing is done.
 */
#include "mount/mount.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "elf/elf_tree.hpp"
#include "macho/fat_tree.hpp"
#include "macho/macho_tree.hpp"
#include "mount/output_place.hpp"
#include "mount/progress.hpp"
#include "reader/object_reader.hpp"
#include "writer/writer.hpp"

namespace tessel {
namespace {

std::vector<Node> top_level_entries(Bytes data, FileKind kind, MountContext& ctx) {
  if (kind == FileKind::MachOFat64) {
    ctx.add_unsupported("Fat64 unsupported");
    return error_entry("Fat64 unsupported");
  }
  auto parsed = parse_object(data, kind);
  if (auto* failure = std::get_if<std::string>(&parsed)) return error_entry("gimli error: " + *failure);
  ParsedObject& object = std::get<ParsedObject>(parsed);
  // `parsed` ends with this call, so the view is moved out of it into a shared_ptr that the tree
  // builder can keep.
  if (auto* elf = std::get_if<ElfView>(&object)) return build_elf_tree(std::make_shared<const ElfView>(std::move(*elf)), ctx);
  if (auto* macho = std::get_if<MachoView>(&object)) return build_macho_tree(std::make_shared<const MachoView>(std::move(*macho)), ctx);
  if (auto* fat = std::get_if<FatFile>(&object)) return build_fat_tree(fat->data, ctx);
  return error_entry("Unsupported format: " + std::get<OtherFormat>(object).name);
}

// The kind of `data` when this tool mounts it, else the reason it is refused.
std::variant<FileKind, std::string> mountable_kind(Bytes data) {
  auto kind = detect_kind(data);
  // A detected kind can still be refused; a failed detection passes through with its own reason.
  if (std::holds_alternative<FileKind>(kind)) {
    if (auto refusal = refusal_text(std::get<FileKind>(kind))) return *refusal;
  }
  return kind;
}

// Prints the refusal line; returns the exit status of a failed mount.
int cannot_mount(const std::string& input, const std::string& reason) {
  std::fputs(cannot_mount_line(input, reason).c_str(), stdout);
  return 1;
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
  auto kind = mountable_kind(std::get<std::unique_ptr<InputFile>>(file)->bytes());
  if (auto* reason = std::get_if<std::string>(&kind)) return *reason;
  return std::nullopt;
}

// Unlike `mount`, this does not ask `refusal_text`: a kind that `mount` would refuse is still
// planned here.
Node build_tree_from_bytes(Bytes data, const std::string& name) {
  auto kind = detect_kind(data);
  if (auto* failure = std::get_if<std::string>(&kind)) {
    return dir_node(name, error_entry("gimli error: " + *failure));
  }
  return planned_tree(data, std::get<FileKind>(kind), name);
}

Node planned_tree(Bytes data, FileKind kind, const std::string& name) {
  MountContext ctx;
  std::vector<Node> entries = top_level_entries(data, kind, ctx);
  // Planning fills `ctx`, so the check has to follow it; the list becomes the last entry.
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
  // Moving the unique_ptr does not move the mapping, so ranges into it stay valid when `tree` is
  // returned.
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
  // The leading newline ends the last item, which the loop leaves open: items A and B give the
  // heading, "A", "B", then this sentence, each on its own line.
  text.append("\nPlease, open a new issue if any of the features above have high importance for you\n");
  text.append(ISSUE_TRACKER_URL);
  text.push_back('\n');
  return text;
}

int mount(const std::string& input, const std::string& output, bool clean) {
  auto file = InputFile::open(input);
  if (auto* reason = std::get_if<std::string>(&file)) return cannot_mount(input, *reason);
  // Input, output and kind are checked in this order, and the first failure is the one reported.
  auto place = check_output(output, input, clean);
  if (auto* reason = std::get_if<std::string>(&place)) return cannot_mount(input, *reason);
  MountedTree tree{std::move(std::get<std::unique_ptr<InputFile>>(file)), {}};
  auto kind = mountable_kind(tree.input->bytes());
  if (auto* reason = std::get_if<std::string>(&kind)) return cannot_mount(input, *reason);
  tree.root = planned_tree(tree.input->bytes(), std::get<FileKind>(kind), input);

  ProgressLine progress;
  std::optional<Fault> fault;
  // `place_tree` gets only the reason text; the whole fault stays in `fault` so that its kind can
  // be tested afterwards. The progress line is cleared before any outcome is printed.
  auto write = [&](const std::string& directory, const StopRequested& stop) -> std::optional<std::string> {
    WriteOptions options;
    options.stop = stop;
    options.on_progress = [&progress](uint64_t done, uint64_t total) { progress.update(done, total); };
    options.release = [&input = *tree.input](Bytes part) { input.release(part); };
    fault = write_tree(directory, tree.root, options);
    progress.clear();
    if (!fault) return std::nullopt;
    return fault->reason;
  };
  if (auto failure = place_tree(std::get<OutputPlace>(place), write)) {
    // A write fault, or a failure of `place_tree` with no fault recorded, is reported on stdout as
    // "Cannot mount". Other faults go to stderr, after flushing stdout to keep the output in
    // order.
    if (fault && fault->kind != Fault::Kind::Write) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", fault_text(*fault).c_str());
      return 1;
    }
    return cannot_mount(input, *failure);
  }
  std::fputs(mounted_line(input, output).c_str(), stdout);
  return 0;
}

}  // namespace tessel
