// Mounting Mach-O fixtures in the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/unsupported_items.hpp"
#include "macho/tree/fat_tree.hpp"
#include "macho/tree/macho_tree.hpp"
#include "macho/read/view.hpp"
#include "planner/planner.hpp"
#include "test_support.hpp"

namespace tessel::testing {

inline MachoView parse_fixture(const std::vector<uint8_t>& bytes, bool is64) {
  auto parsed = parse_macho(bytes, is64);
  if (!parsed.ok()) {
    ADD_FAILURE() << "parse failed: " << parsed.error().message;
    return {};
  }
  return *parsed;
}

// A mounted fixture: its bytes outlive the tree, as the input does in a mount.
struct MountedMacho {
  std::vector<uint8_t> bytes;
  UnsupportedItems unsupported;
  Node root;
};

// The parsed thin file, 32-bit or 64-bit as its magic says.
inline std::shared_ptr<const MachoView> parse_thin(const std::vector<uint8_t>& bytes) {
  Result<FileKind> kind = detect_kind(bytes);
  const bool thin = kind.ok() && (*kind == FileKind::MachO32 || *kind == FileKind::MachO64);
  Result<MachoView> parsed = thin ? parse_macho(bytes, *kind == FileKind::MachO64) : format_error("not thin");
  if (!parsed.ok()) {
    ADD_FAILURE() << "not a thin Mach-O file";
    return std::make_shared<const MachoView>();
  }
  return std::make_shared<const MachoView>(std::move(parsed).value());
}

inline MountedMacho mount_thin(const std::string& fixture) {
  MountedMacho mounted;
  mounted.bytes = read_fixture("macho/" + fixture);
  mounted.root = dir_node(fixture, build_macho_tree(parse_thin(mounted.bytes), mounted.unsupported));
  return mounted;
}

inline MountedMacho mount_fat(const std::string& fixture) {
  MountedMacho mounted;
  mounted.bytes = read_fixture("macho/" + fixture);
  // Slices are planned by the planner, as in a mount; its unsupported_items file is
  // left out of the root.
  std::vector<Node> entries = children_of(plan_bytes(mounted.bytes, fixture));
  if (!entries.empty() && entries.back().name == "unsupported_items") entries.pop_back();
  mounted.root = dir_node(fixture, std::move(entries));
  return mounted;
}

}  // namespace tessel::testing
