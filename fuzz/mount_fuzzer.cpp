// Feeds arbitrary bytes through detection, parsing and tree building, as a mount does
// before anything is written.
#include <cstddef>
#include <cstdint>

#include "mount/mount.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessel::Node root = tessel::build_tree_from_bytes(tessel::Bytes(data, size), "input");
  (void)root;
  return 0;
}
