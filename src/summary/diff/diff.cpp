/*
 * Compares two inputs by gathering facts about the object files inside them and reporting where
 * those facts differ. Two files go straight to compare_files, while two directories are matched by
 * relative path and each shared path goes there in turn. compare_files reads both sides into maps
 * keyed by report path and walks the union of the keys. Two flags in DiffReport collect the
 * outcome across all comparisons, and status() turns them into the return code at the end.
 */
#include "summary/diff/diff.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "input/private_input.hpp"
#include "input/scratch_file.hpp"
#include "planner/link_index.hpp"
#include "planner/planner.hpp"
#include "summary/text/diff_text.hpp"
#include "summary/text/hardening_text.hpp"

namespace tessel {
namespace {

namespace fs = std::filesystem;

// The facts of each thin file inside one input, by the path the report names it by.
using FactsByPath = std::map<std::string, DiffFacts>;

DiffFacts facts_of(DecodedFile file) {
  DiffFacts facts = diff_facts(file);
  for (const HardeningField& field : hardening_fields(file)) facts.hardening[field.name] = field.value;
  return facts;
}

// Inside directories other files are passed over; a file named on the command line
// must be one this tool reads.
enum class Kind { Any, Object };

// The objects are named from `label`, not from `path`. Both sides of a comparison pass the same
// label, so their maps can share keys although the two files lie in different places.
Result<FactsByPath> read_facts(const std::string& path, const std::string& label, Kind kind) {
  Result<PrivateInput> input = copy_input(path, scratch_directory());
  if (!input.ok()) return input.error();
  if (kind == Kind::Object) {
    Result<FileKind> mountable = mountable_kind(input->file->bytes());
    if (!mountable.ok()) return failure("not an object file (" + mountable.error().message + ")");
  }
  FactsByPath facts;
  visit_objects(label, input->file->bytes(), [&](const std::string& object_path, Bytes data) {
    visit_decoded_files(object_path, data,
                        [&](const std::string& file_path, DecodedFile file) { facts[file_path] = facts_of(file); });
  });
  return facts;
}

class DiffReport {
 public:
  DiffReport(bool tsv, std::ostream& out, std::ostream& err) : tsv_(tsv), out_(out), err_(err) {}

  void compare_files(const std::string& old_path, const std::string& new_path, const std::string& label, Kind kind) {
    Result<FactsByPath> old_facts = read_facts(old_path, label, kind);
    Result<FactsByPath> new_facts = read_facts(new_path, label, kind);
    // A side that cannot be read ends the comparison here; going on without its facts would make
    // the other side's files look added or removed.
    if (!old_facts.ok()) return trouble(old_path, old_facts.error().message);
    if (!new_facts.ok()) return trouble(new_path, new_facts.error().message);
    // The union also brings in paths that only one side has, and being a sorted set it fixes the
    // order of the report.
    std::set<std::string> paths;
    for (const auto& [path, facts] : *old_facts) paths.insert(path);
    for (const auto& [path, facts] : *new_facts) paths.insert(path);
    for (const std::string& path : paths) {
      auto before = old_facts->find(path);
      auto after = new_facts->find(path);
      if (before == old_facts->end() || after == new_facts->end()) {
        lone(path, before != old_facts->end());
        continue;
      }
      if (!facts_differ(before->second, after->second)) continue;
      different_ = true;
      StringSink sink;
      if (tsv_) append_diff_rows(sink, path, before->second, after->second);
      else append_diff(sink, path, before->second, after->second);
      out_ << sink.out();
    }
  }

  void compare_directories(const fs::path& old_root, const fs::path& new_root) {
    const std::set<std::string> old_files = regular_files(old_root);
    const std::set<std::string> new_files = regular_files(new_root);
    std::set<std::string> paths = old_files;
    paths.insert(new_files.begin(), new_files.end());
    // With a.o and b.o in the old directory and b.o and c.o in the new one, a.o and c.o go to
    // lone() and b.o to compare_files.
    for (const std::string& path : paths) {
      const bool in_old = old_files.contains(path);
      const bool in_new = new_files.contains(path);
      if (in_old && in_new) compare_files((old_root / path).string(), (new_root / path).string(), path, Kind::Any);
      else lone(path, in_old);
    }
  }

  void trouble(const std::string& path, const std::string& message) {
    err_ << "tessel diff: " << path << ": " << message << "\n";
    trouble_ = true;
  }

  int status() const {
    // Trouble outranks differences, because a report with an unread input may be incomplete: one
    // difference and one unreadable file return 2, not 1.
    if (trouble_) return DIFF_TROUBLE;
    return different_ ? DIFF_DIFFERENT : DIFF_SAME;
  }

 private:
  // Being on one side only counts as a difference by itself. For directories the file is not
  // opened first, so files that are not objects are reported here too.
  void lone(const std::string& path, bool in_old) {
    different_ = true;
    StringSink sink;
    append_lone_file(sink, path, in_old, tsv_);
    out_ << sink.out();
  }

  // Relative paths of the regular files below `root` (links are not followed).
  std::set<std::string> regular_files(const fs::path& root) {
    std::set<std::string> files;
    std::error_code error;
    fs::recursive_directory_iterator it(root, error);
    if (error) trouble(root.string(), error.message());
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      // is_regular_file looks through a link at its target, so is_symlink has to be asked as well
      // to leave links out.
      if (it->is_regular_file(error) && !it->is_symlink(error)) files.insert(fs::relative(it->path(), root).string());
    }
    if (error) trouble(root.string(), error.message());
    return files;
  }

  bool tsv_;
  std::ostream& out_;
  std::ostream& err_;
  bool different_ = false;
  bool trouble_ = false;
};

}  // namespace

int diff_inputs(const std::string& old_path, const std::string& new_path, bool tsv, std::ostream& out,
                std::ostream& err) {
  DiffReport report(tsv, out, err);
  std::error_code error;
  // The overloads taking an error code return false for a missing path and do not throw, so two
  // missing paths go on to compare_files as if they were files.
  const bool old_is_directory = fs::is_directory(old_path, error);
  const bool new_is_directory = fs::is_directory(new_path, error);
  if (old_is_directory != new_is_directory) {
    report.trouble(new_path, "cannot compare a directory with a file");
  } else if (old_is_directory) {
    report.compare_directories(old_path, new_path);
  } else {
    report.compare_files(old_path, new_path, new_path, Kind::Object);
  }
  return report.status();
}

}  // namespace tessel
