// Mounting Mach-O fixtures in the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "macho/fat_tree.hpp"
#include "macho/macho_tree.hpp"
#include "mount/mount_context.hpp"
#include "reader/macho_view.hpp"
#include "reader/object_reader.hpp"
#include "test_support.hpp"

namespace tessel::testing {

inline MachoView parse_fixture(const std::vector<uint8_t>& bytes, bool is64) {
  auto parsed = parse_macho(bytes, is64);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    ADD_FAILURE() << "parse failed: " << *error;
    return {};
  }
  return std::get<MachoView>(parsed);
}

// A mounted fixture: its bytes outlive the tree, as the input does in a mount.
struct MountedMacho {
  std::vector<uint8_t> bytes;
  MountContext mount;
  Node root;
};

// The parsed thin file, 32-bit or 64-bit as its magic says.
inline std::shared_ptr<const MachoView> parse_thin(const std::vector<uint8_t>& bytes) {
  auto parsed = parse_object(bytes);
  auto* object = std::get_if<ParsedObject>(&parsed);
  if (object == nullptr || !std::holds_alternative<MachoView>(*object)) {
    ADD_FAILURE() << "not a thin Mach-O file";
    return std::make_shared<const MachoView>();
  }
  return std::make_shared<const MachoView>(std::get<MachoView>(std::move(*object)));
}

inline MountedMacho mount_thin(const std::string& fixture) {
  MountedMacho mounted;
  mounted.bytes = read_fixture("macho/" + fixture);
  mounted.root = dir_node(fixture, build_macho_tree(parse_thin(mounted.bytes), mounted.mount));
  return mounted;
}

inline MountedMacho mount_fat(const std::string& fixture) {
  MountedMacho mounted;
  mounted.bytes = read_fixture("macho/" + fixture);
  mounted.root = dir_node(fixture, build_fat_tree(mounted.bytes, mounted.mount));
  return mounted;
}

}  // namespace tessel::testing
