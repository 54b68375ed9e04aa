#include "export/export.hpp"

#include <cstdio>

#include "directory/directory_tree.hpp"
#include "export/output_place.hpp"
#include "export/progress.hpp"
#include "input/private_input.hpp"
#include "input/scratch_file.hpp"
#include "planner/planner.hpp"
#include "writer/writer.hpp"

namespace tessel {
namespace {

// Prints the refusal line; returns the exit status of a failed mount.
int cannot_mount(const std::string& input, const Error& error) {
  std::fputs(cannot_mount_line(input, error.message).c_str(), stdout);
  return 1;
}

// A disassembler that fails is a fault of the tool rather than of the mount's input or
// output, and is reported on standard error in its own words.
bool is_engine_failure(const Error& error) {
  return error.kind == Error::Kind::EngineOpen || error.kind == Error::Kind::Disassembly;
}

int report_engine_failure(const Error& error) {
  const char* prefix = error.kind == Error::Kind::EngineOpen ? "Cannot construct capstone: " : "Cannot disasm: ";
  std::fflush(stdout);
  std::fprintf(stderr, "%s%s\n", prefix, error.message.c_str());
  return 1;
}

Result<> write_with_progress(const Node& root, const std::string& directory, const StopRequested& stop,
                             ProgressLine& progress) {
  WriteOptions options;
  options.stop = stop;
  options.on_progress = [&progress](const WriteProgress& done) { progress.update(done); };
  options.release = release_pages;
  return write_tree(directory, root, options);
}

// Writes the tree of `root` at the checked output place; the outcome line and exit status.
int place_and_report(const std::string& input, const std::string& output, const OutputPlace& place,
                     const Node& root) {
  ProgressLine progress;
  Result<> placed = place_tree(
      place,
      [&](const std::string& directory, const StopRequested& stop) {
        return write_with_progress(root, directory, stop, progress);
      },
      [&] { progress.show(removing_old_tree_line(output)); });
  progress.clear();
  if (!placed.ok()) {
    if (is_engine_failure(placed.error())) return report_engine_failure(placed.error());
    return cannot_mount(input, placed.error());
  }
  std::fputs(mounted_line(input, output).c_str(), stdout);
  return 0;
}

// A directory's files are planned, written and let go of one at a time per thread.
int export_directory(const std::string& input, const std::string& output, bool clean, const PlanOptions& options) {
  Result<OutputPlace> place = check_output(output, input, clean);
  if (!place.ok()) return cannot_mount(input, place.error());
  Result<DirectoryTree> tree = plan_directory(input, input, scratch_directory(), options);
  if (!tree.ok()) return cannot_mount(input, tree.error());
  const int status = place_and_report(input, output, *place, tree->root);
  if (status == 0 && tree->object_files == 0) {
    std::fflush(stdout);
    std::fputs(no_object_file_line(input, output).c_str(), stderr);
  }
  return status;
}

}  // namespace

int export_tree(const std::string& input, const std::string& output, bool clean, const PlanOptions& options) {
  if (is_directory_input(input)) return export_directory(input, output, clean, options);
  Result<PrivateInput> source = copy_input(input, scratch_directory());
  if (!source.ok()) return cannot_mount(input, source.error());
  Result<OutputPlace> place = check_output(output, input, clean);
  if (!place.ok()) return cannot_mount(input, place.error());
  const InputFile& file = *source->file;
  Result<FileKind> kind = mountable_kind(file.bytes());
  if (!kind.ok()) return cannot_mount(input, kind.error());
  PlanOptions file_options = options;
  file_options.file_path = input;
  const Node root = plan_tree(file.bytes(), *kind, input, file_options);
  // Planning read headers and tables (relocations among them, to record unknown types);
  // each file maps again only what it reads.
  file.release(file.bytes());
  return place_and_report(input, output, *place, root);
}

}  // namespace tessel
