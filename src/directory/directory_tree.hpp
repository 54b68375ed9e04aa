// The tree of a whole directory: every object file (or archive) below it becomes a
// directory at the same relative path holding that file's tree, planned only when it is
// first looked into or written; links inside the directory stay links, and every file
// left out is listed with its reason in `skipped`.
#pragma once

#include <ctime>
#include <string>

#include "base/error.hpp"
#include "base/plan_options.hpp"
#include "tree/tree.hpp"

namespace tessel {

inline constexpr std::string_view SKIPPED_FILE_NAME = "skipped";

struct DirectoryTree {
  Node root;
  // The directory's last modification time.
  timespec modified;
  // Object files and archives found below it.
  size_t object_files = 0;
};

// The note for a directory that holds no object file, whose tree shows at `shown_at`:
// the mount succeeds, and `skipped` says why each entry was left out.
std::string no_object_file_line(const std::string& input, const std::string& shown_at);

// True when `path` is a directory (or a link to one).
bool is_directory_input(const std::string& path);

// Walks the directory at `path` and plans its tree, named `name`; each file is copied
// into `scratch` when its own tree is planned. Only the directory itself failing to be
// read is an error; files that cannot be read are skipped, and files that change or
// vanish later give error entries in their own directories.
Result<DirectoryTree> plan_directory(const std::string& path, const std::string& name, const std::string& scratch,
                                     const PlanOptions& options = {});

}  // namespace tessel
