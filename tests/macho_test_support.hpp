// Mounting Mach-O fixtures in the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/unsupported_items.hpp"
#include "macho/fat_tree.hpp"
#include "macho/macho_tree.hpp"
#include "reader/macho_view.hpp"
#include "reader/object_reader.hpp"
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
  auto parsed = parse_object(bytes);
  auto* object = parsed.ok() ? &*parsed : nullptr;
  if (object == nullptr || !std::holds_alternative<MachoView>(*object)) {
    ADD_FAILURE() << "not a thin Mach-O file";
    return std::make_shared<const MachoView>();
  }
  return std::make_shared<const MachoView>(std::get<MachoView>(std::move(*object)));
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
  mounted.root = dir_node(fixture, build_fat_tree(mounted.bytes, mounted.unsupported));
  return mounted;
}

}  // namespace tessel::testing
