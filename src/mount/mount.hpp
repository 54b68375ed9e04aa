// One mount: check the input, plan its tree, then write it out.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "byte_reader.hpp"
#include "mount/input_file.hpp"
#include "mount/mount_context.hpp"
#include "reader/object_reader.hpp"
#include "tree.hpp"

namespace tessel {

inline constexpr std::string_view ISSUE_TRACKER_URL = "https://tessel.example.org/issues/new";

// Mounts `input` at `output`; with `clean` an existing entry at `output` is replaced once
// the new tree is complete. Prints the "Mounted" or "Cannot mount" line and returns the
// process exit status; see `caught_signal` for a mount stopped by a signal.
int mount(const std::string& input, const std::string& output, bool clean);

// The lines that report a mount's outcome, each with its line end.
std::string mounted_line(const std::string& input, const std::string& output);
std::string cannot_mount_line(const std::string& input, const std::string& reason);

// Nothing when `input` is of a kind this tool mounts, else the reason it is refused.
std::optional<std::string> check_kind(const std::string& input);

// A planned tree and the input its files are produced from.
struct MountedTree {
  std::unique_ptr<InputFile> input;
  Node root;
};

// The whole tree of `input`; every problem inside the file becomes an entry.
MountedTree build_tree(const std::string& input);
// The same for bytes the caller keeps alive as long as the tree; `name` is the root's name.
Node build_tree_from_bytes(Bytes data, const std::string& name);
// The tree of bytes whose kind was detected already.
Node planned_tree(Bytes data, FileKind kind, const std::string& name);

std::string unsupported_items_text(const MountContext& ctx);

}  // namespace tessel
