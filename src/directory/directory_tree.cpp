/*
 * Turns a directory into a tree of nodes in three passes that must run in order. First scan sorts
 * what lies below the root into nested Scanned records, then mark_present notes which paths hold
 * object files, and then TreeBuilder makes the nodes from both. While it does so it fills the
 * shared Walk with the objects and the skip lines, which plan_directory afterwards moves into the
 * index and the skipped file. The walk reads just the head of a file; copying and planning it
 * waits in a closure inside its lazy node.
 */
#include "directory/directory_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <variant>
#include <vector>

#include "base/file_io.hpp"
#include "base/text.hpp"
#include "input/private_input.hpp"
#include "planner/link_index.hpp"
#include "planner/planner.hpp"

namespace tessel {
namespace {

namespace fs = std::filesystem;

// Enough of a file's head to tell its kind.
constexpr size_t KIND_HEAD_BYTES = 4096;

// The path the file is opened by, which for a followed link is the link's own path, and the size
// seen during the walk; the later copy may differ in size.
struct ObjectFile {
  std::string path;
  uint64_t size = 0;
};
// The target is canonical and lies at or below the root, so it names the end of a chain of links
// and not the next link in it.
struct LinkTo {
  fs::path target;
};
struct Skipped {
  std::string reason;
};
struct Scanned;
using ScannedEntry = std::variant<ObjectFile, LinkTo, Skipped, std::unique_ptr<Scanned>>;
// One directory as walked: its entries by name, in byte order.
struct Scanned {
  std::map<std::string, ScannedEntry> entries;
};

// What the walk found across the whole directory.
struct Walk {
  // Canonical, like the link targets compared with it; lexically_relative works on the text alone
  // and would misjudge a root that still held links or "..".
  fs::path root;
  // Relative paths (from the root) of everything that gets an entry of its own.
  std::set<fs::path> present;
  std::vector<std::string> skipped_lines;
  // Filled by TreeBuilder, not by the scan, as pairs of path relative to the root and object.
  std::vector<std::pair<std::string, ObjectFile>> objects;
};

Skipped unreadable(const std::string& why) { return Skipped{"unreadable (" + why + ")"}; }

// An object file or archive by its head; else why it is left out.
ScannedEntry classify_file(const fs::path& path, uint64_t size) {
  // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since its type was looked
  // up.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return unreadable(system_error().message);
  std::vector<uint8_t> head(KIND_HEAD_BYTES);
  const ssize_t got = ::read(fd.get(), head.data(), head.size());
  if (got < 0) return unreadable(system_error().message);
  // A file shorter than the buffer gives fewer bytes, so the kind is judged from the `got` bytes
  // alone and not from the zeros behind them.
  Result<FileKind> kind = mountable_kind(Bytes(head.data(), static_cast<size_t>(got)));
  if (!kind.ok()) return Skipped{"not an object file (" + kind.error().message + ")"};
  return ObjectFile{path.string(), size};
}

// A link that leads out of the directory: the file it reaches, read through the link, when
// links are followed and it is a regular file.
ScannedEntry classify_outside_link(const fs::path& path, const fs::path& target, bool follow_links) {
  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  // Tested before follow_links, so that the hint about -L appears only for a target that is a
  // regular file.
  if (error || !fs::is_regular_file(status)) return Skipped{"link leads outside the directory"};
  if (!follow_links) return Skipped{"link leads outside the directory (use -L to follow)"};
  const uint64_t size = fs::file_size(target, error);
  if (error) return unreadable(error.message());
  return classify_file(path, size);
}

ScannedEntry classify_link(const fs::path& path, const fs::path& root, bool follow_links) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  if (error == std::errc::too_many_symbolic_link_levels) return Skipped{"link loop"};
  if (error) return Skipped{"dangling link (" + error.message() + ")"};
  const fs::path inside = target.lexically_relative(root);
  // With root /a/b, the target /a/b/c/x gives "c/x" and is inside, while /a/c/x gives "../c/x" and
  // is outside. Whole components are compared, so a file named "..x" in the root still counts as
  // inside. The root itself gives "." and is inside too.
  if (inside.empty() || *inside.begin() == "..") return classify_outside_link(path, target, follow_links);
  return LinkTo{target};
}

// `error` tells whether `directory` itself could be opened: for the root it fails the whole plan,
// for an inner directory it becomes that entry's skip reason.
std::unique_ptr<Scanned> scan(const fs::path& directory, const fs::path& root, bool follow_links,
                              std::error_code& error) {
  auto scanned = std::make_unique<Scanned>();
  fs::directory_iterator entries(directory, error);
  if (error) return scanned;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    std::error_code status_error;
    // Does not follow links, so a link to a directory is classified as a link and never descended
    // into; a link to a parent directory therefore cannot make the recursion endless.
    const fs::file_status status = entry.symlink_status(status_error);
    if (status_error) {
      scanned->entries.emplace(name, unreadable(status_error.message()));
    } else if (fs::is_symlink(status)) {
      scanned->entries.emplace(name, classify_link(entry.path(), root, follow_links));
    } else if (fs::is_directory(status)) {
      std::error_code inner_error;
      std::unique_ptr<Scanned> inner = scan(entry.path(), root, follow_links, inner_error);
      if (inner_error) {
        scanned->entries.emplace(name, unreadable(inner_error.message()));
      } else {
        scanned->entries.emplace(name, std::move(inner));
      }
    } else if (fs::is_regular_file(status)) {
      scanned->entries.emplace(name, classify_file(entry.path(), entry.file_size(status_error)));
    } else {
      scanned->entries.emplace(name, Skipped{"not a regular file"});
    }
  }
  return scanned;
}

// Marks the object files and the directories holding any as present; true when
// `scanned` holds any.
bool mark_present(const Scanned& scanned, const fs::path& relative, Walk& walk) {
  bool any = false;
  for (const auto& [name, entry] : scanned.entries) {
    const fs::path path = relative / name;
    bool here = std::holds_alternative<ObjectFile>(entry);
    // Runs for each inner directory whatever `any` already is, because the call also records the
    // paths below it.
    if (const auto* inner = std::get_if<std::unique_ptr<Scanned>>(&entry)) here = mark_present(**inner, path, walk);
    if (here) walk.present.insert(path);
    any = any || here;
  }
  return any;
}

PlannedChildren plan_file(const ObjectFile& file, const std::string& scratch, const PlanOptions& options) {
  Result<PrivateInput> source = copy_input(file.path, scratch);
  if (!source.ok()) return {error_entry(source.error().message), nullptr};
  // The kind is judged again from the copy, since the file may have changed after the walk looked
  // at its head.
  const Bytes bytes = source->file->bytes();
  Result<FileKind> kind = mountable_kind(bytes);
  if (!kind.ok()) return {error_entry("Not an object file: " + kind.error().message), nullptr};
  PlanOptions file_options = options;
  file_options.file_path = file.path;
  std::vector<Node> entries = plan_entries(bytes, *kind, file_options);
  source->file->release(bytes);
  // The modification time in nanoseconds plus the size: 2 s, 5 ns and 100 bytes give 2000000105.
  const uint64_t version = static_cast<uint64_t>(source->modified.tv_sec) * 1000000000 +
                           static_cast<uint64_t>(source->modified.tv_nsec) + bytes.size();
  return {std::move(entries), std::shared_ptr<const InputFile>(std::move(source->file)), version};
}

// Needs walk.present complete before entries() is called, as a link can sort before the entry it
// points at.
class TreeBuilder {
 public:
  TreeBuilder(Walk& walk, std::string scratch, PlanOptions options)
      : walk_(walk), scratch_(std::move(scratch)), options_(options) {}

  std::vector<Node> entries(const Scanned& scanned, const fs::path& relative) {
    std::vector<Node> nodes;
    for (const auto& [name, entry] : scanned.entries) {
      const fs::path path = relative / name;
      if (const auto* object = std::get_if<ObjectFile>(&entry)) {
        walk_.objects.emplace_back(path.string(), *object);
        nodes.push_back(object_entry(name, *object));
      } else if (const auto* inner = std::get_if<std::unique_ptr<Scanned>>(&entry)) {
        std::vector<Node> inner_nodes = entries(**inner, path);
        // A directory left without nodes gets no entry, but the skip lines of what it holds are
        // recorded by then.
        if (!inner_nodes.empty()) nodes.push_back(dir_node(name, std::move(inner_nodes)));
      } else if (const auto* link = std::get_if<LinkTo>(&entry)) {
        add_link(nodes, name, path, link->target);
      } else {
        skip(path, std::get<Skipped>(entry).reason);
      }
    }
    return nodes;
  }

 private:
  Node object_entry(const std::string& name, const ObjectFile& object) {
    // Captures copies, because the builder is a temporary in plan_directory and is gone by the
    // time the closure runs.
    LazyChildren lazy{[object, scratch = scratch_, options = options_] { return plan_file(object, scratch, options); },
                      object.size};
    return lazy_dir(name, std::move(lazy));
  }

  // A link whose target has an entry of its own points at that entry, relative to the
  // link's own directory.
  void add_link(std::vector<Node>& nodes, const std::string& name, const fs::path& path, const fs::path& target) {
    const fs::path inside = target.lexically_relative(walk_.root);
    // The root is never in `present`, as mark_present inserts only paths below it, so a link to it
    // is let through by its "." form.
    if (inside != "." && walk_.present.count(inside) == 0) return skip(path, "link to a skipped entry");
    const fs::path from = (walk_.root / path).parent_path();
    // With root /r, the link a/l to /r/b/x becomes "../b/x", which holds wherever the tree is
    // shown.
    nodes.push_back(link_node(name, target.lexically_relative(from).string()));
  }

  void skip(const fs::path& path, const std::string& reason) {
    std::string line;
    append_tab_field(line, path.string());
    walk_.skipped_lines.push_back(line + '\t' + reason + '\n');
  }

  Walk& walk_;
  std::string scratch_;
  PlanOptions options_;
};

// Sorting whole lines differs from the order of the walk: the walk visits directory "a" before
// file "a.b", yet "a.b" sorts before "a/x" because '.' is below '/'.
std::string skipped_text(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// The index reads each object again, one at a time, through its own private copy.
ObjectWalk index_walk(std::vector<std::pair<std::string, ObjectFile>> objects, std::string scratch) {
  return [objects = std::move(objects), scratch = std::move(scratch)](const ObjectVisitor& visit) {
    for (const auto& [relative, object] : objects) {
      Result<PrivateInput> source = copy_input(object.path, scratch);
      // An object that can no longer be copied is passed over here; plan_file reports the failure
      // in the object's own directory.
      if (source.ok()) visit_objects(relative, source->file->bytes(), visit);
    }
  };
}

}  // namespace

std::string no_object_file_line(const std::string& input, const std::string& shown_at) {
  return "No object file in '" + input + "'; '" + shown_at + "/" + std::string(SKIPPED_FILE_NAME) +
         "' says why each entry was left out\n";
}

// A path that is missing or cannot be examined gives false, not an exception.
bool is_directory_input(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

Result<DirectoryTree> plan_directory(const std::string& path, const std::string& name, const std::string& scratch,
                                     const PlanOptions& options) {
  std::error_code error;
  Walk walk;
  walk.root = fs::canonical(path, error);
  if (error) return system_error(error.value());
  struct stat info{};
  if (::stat(walk.root.c_str(), &info) != 0) return system_error();
  std::unique_ptr<Scanned> scanned = scan(walk.root, walk.root, options.follow_links, error);
  if (error) return system_error(error.value());
  mark_present(*scanned, fs::path(), walk);
  std::vector<Node> children = TreeBuilder(walk, scratch, options).entries(*scanned, fs::path());
  // Counted before the list is moved into the index walk on the next line.
  const size_t object_files = walk.objects.size();
  children.push_back(index_directory(index_walk(std::move(walk.objects), scratch)));
  // The skip lines are complete only once entries() has returned, so this node has to be made
  // after it.
  children.push_back(file_node(std::string(SKIPPED_FILE_NAME), skipped_text(std::move(walk.skipped_lines))));
  return DirectoryTree{dir_node(name, std::move(children)), info.st_mtim, object_files};
}

}  // namespace tessel
