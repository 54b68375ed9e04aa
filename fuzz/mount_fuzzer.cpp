// Feeds arbitrary bytes through detection, parsing, planning and the production of
// every file's contents, as a mount does, without touching the disk.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "base/overloaded.hpp"
#include "planner/planner.hpp"

namespace {

void produce_all(const std::vector<tessel::Node>& children);

void produce_all(const tessel::Node& node) {
  std::visit(tessel::Overloaded{
                 [&](const tessel::FileEntry&) { (void)tessel::produce_contents(node); },
                 [](const tessel::Directory& directory) { produce_all(directory.children); },
                 [](const tessel::LazyDirectory& lazy) { produce_all(lazy.children->plan().children); },
                 [](const tessel::Link&) {},
             },
             node.kind);
}

void produce_all(const std::vector<tessel::Node>& children) {
  for (const tessel::Node& child : children) produce_all(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  produce_all(tessel::plan_bytes(tessel::Bytes(data, size), "input"));
  return 0;
}
