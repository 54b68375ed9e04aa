// Feeds arbitrary bytes through detection, parsing, planning and the production of
// every file's contents, as a mount does, without touching the disk.
#include <cstddef>
#include <cstdint>

#include "planner/planner.hpp"

namespace {

void produce_all(const tessel::Node& node) {
  for (const tessel::Node& child : node.children) {
    if (child.lazy) {
      const tessel::PlannedChildren planned = child.lazy->plan();
      produce_all(tessel::dir_node(child.name, planned.children));
    } else if (child.children.empty()) {
      (void)tessel::produce_contents(child);
    } else {
      produce_all(child);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  produce_all(tessel::plan_bytes(tessel::Bytes(data, size), "input"));
  return 0;
}
