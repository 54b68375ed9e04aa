// Every fixture's tree, written with one and with four threads, matches its committed
// manifest: the path, size and SHA-256 of every entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "planner/planner.hpp"
#include "test_support.hpp"
#include "writer/writer.hpp"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::read_fixture;
using testing::read_text;
using testing::ScratchDir;
using testing::succeeded;

const std::string SOURCE_DIR = std::string(TESSEL_FIXTURES) + "/..";

std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

std::string manifest_of(const std::string& directory) {
  return command_output("sh '" + SOURCE_DIR + "/tools/tree_manifest.sh' '" + directory + "'");
}

// Manifest names are fixture paths with the first "/" written as "-".
std::vector<std::string> pinned_fixtures() {
  std::vector<std::string> fixtures;
  for (const auto& entry : fs::directory_iterator(SOURCE_DIR + "/tests/golden")) {
    std::string name = entry.path().stem().string();
    name[name.find('-')] = '/';
    fixtures.push_back(name);
  }
  std::sort(fixtures.begin(), fixtures.end());
  return fixtures;
}

TEST(GoldenTrees, EveryFixtureMatchesItsManifestWithAnyThreadCount) {
  const std::vector<std::string> fixtures = pinned_fixtures();
  ASSERT_GE(fixtures.size(), 20u);
  for (const std::string& fixture : fixtures) {
    SCOPED_TRACE(fixture);
    std::string name = fixture;
    name[name.find('/')] = '-';
    const std::string expected = read_text(SOURCE_DIR + "/tests/golden/" + name + ".manifest");
    const std::vector<uint8_t> bytes = read_fixture(fixture);
    // The manifests pin the plain listings, as tools/update_golden.sh writes them.
    const Node root = plan_bytes(bytes, testing::fixture_path(fixture), PlanOptions{.plain_listings = true});
    for (unsigned threads : {1u, 4u}) {
      ScratchDir out;
      WriteOptions options;
      options.threads = threads;
      ASSERT_TRUE(succeeded(write_tree(out.path(), root, options)));
      EXPECT_EQ(manifest_of(out.path()), expected) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace tessel
