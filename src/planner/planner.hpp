// Plans the tree of an input: the one table of the formats this tool knows (which kinds
// are mounted, the tree each kind becomes, the names each links by), and the
// `unsupported_items` file of what was met but not decoded. Both the directory
// writer and the live mount serve this plan.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "base/link_names.hpp"
#include "base/plan_options.hpp"
#include "base/unsupported_items.hpp"
#include "planner/file_kind.hpp"
#include "summary/read/decoded_file.hpp"
#include "tree/tree.hpp"

namespace tessel {

inline constexpr std::string_view ISSUE_TRACKER_URL = "https://tessel.example.org/issues/new";

// The kind of `data` when this tool mounts it; else why it is refused (a Format error
// for unknown bytes, a Refused one for a kind that is not mounted).
Result<FileKind> mountable_kind(Bytes data);

// The tree of `data`, of the kind detected before; every problem inside the input
// becomes an entry. `name` is the root's name. The tree reads `data` whenever a file is
// produced, so the bytes must outlive it.
Node plan_tree(Bytes data, FileKind kind, const std::string& name, const PlanOptions& options = {});
// The same, detecting the kind first; bytes of no known kind give an error entry.
Node plan_bytes(Bytes data, const std::string& name, const PlanOptions& options = {});
// The entries of the root `plan_tree` makes: what a directory planned on demand holds.
std::vector<Node> plan_entries(Bytes data, FileKind kind, const PlanOptions& options = {});

// The names the file in `data` links by (every slice of a universal file); nothing for
// kinds whose names are not indexed.
LinkNames link_names(Bytes data);

// Visits the file in `data` decoded, as `path`, or each thin slice of a universal file as
// "path[slice]"; nothing for kinds without whole-file views (archives are the caller's
// to open, as `visit_objects` does).
void visit_decoded_files(const std::string& path, Bytes data, const DecodedFileVisitor& visit);

// The name of a kind, as refusals name it ("Elf64", "MachOFat32", "Archive", ...).
std::string_view file_kind_name(FileKind kind);

std::string unsupported_items_text(const UnsupportedItems& unsupported);

// The lines that report a mount's outcome, each with its line end; the same for a tree
// written to a directory and a live mount.
std::string mounted_line(const std::string& input, const std::string& output);
std::string cannot_mount_line(const std::string& input, const std::string& reason);

}  // namespace tessel
