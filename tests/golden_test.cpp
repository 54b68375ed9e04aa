// Every fixture's tree, written with one and with four threads, matches its committed
// manifest: the path, size and SHA-256 of every entry. The manifests pin the trees with
// plain listings; the annotated listings of the default form have manifests of their
// own, and apart from them the default tree is the plain one.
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
using testing::command_output;
using testing::read_fixture;
using testing::read_text;
using testing::ScratchDir;
using testing::succeeded;

const std::string SOURCE_DIR = std::string(TESSEL_FIXTURES) + "/..";

std::string manifest_of(const std::string& directory) {
  return command_output("sh '" + SOURCE_DIR + "/tools/tree_manifest.sh' '" + directory + "'");
}

// Manifest names are fixture paths with the first "/" written as "-".
std::vector<std::string> pinned_fixtures() {
  std::vector<std::string> fixtures;
  for (const auto& entry : fs::directory_iterator(SOURCE_DIR + "/tests/golden")) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().stem().string();
    name[name.find('-')] = '/';
    fixtures.push_back(name);
  }
  std::sort(fixtures.begin(), fixtures.end());
  return fixtures;
}

std::string manifest_name(std::string fixture) {
  fixture[fixture.find('/')] = '-';
  return fixture + ".manifest";
}

std::string manifest_of_tree(const Node& root, unsigned threads) {
  ScratchDir out;
  WriteOptions options;
  options.threads = threads;
  EXPECT_TRUE(succeeded(write_tree(out.path(), root, options)));
  return manifest_of(out.path());
}

bool is_listing_line(std::string_view line) { return line.size() > 2 && line.substr(line.size() - 2) == ".s"; }

// The manifest's lines of listings, and the rest.
std::pair<std::string, std::string> split_listing_lines(const std::string& manifest) {
  std::pair<std::string, std::string> parts;
  size_t start = 0;
  while (start < manifest.size()) {
    size_t end = manifest.find('\n', start);
    end = end == std::string::npos ? manifest.size() : end + 1;
    std::string_view line(manifest.data() + start, end - start);
    (is_listing_line(line.substr(0, line.size() - 1)) ? parts.first : parts.second).append(line);
    start = end;
  }
  return parts;
}

TEST(GoldenTrees, EveryFixtureMatchesItsManifestWithAnyThreadCount) {
  const std::vector<std::string> fixtures = pinned_fixtures();
  ASSERT_GE(fixtures.size(), 20u);
  for (const std::string& fixture : fixtures) {
    SCOPED_TRACE(fixture);
    const std::string expected = read_text(SOURCE_DIR + "/tests/golden/" + manifest_name(fixture));
    const std::vector<uint8_t> bytes = read_fixture(fixture);
    const std::string path = testing::fixture_path(fixture);
    // Planned as the command plans a file: from its path, where its debug file is looked for.
    const Node root = plan_bytes(bytes, path, PlanOptions{.plain_listings = true, .file_path = path});
    for (unsigned threads : {1u, 4u}) EXPECT_EQ(manifest_of_tree(root, threads), expected) << threads << " threads";
  }
}

TEST(GoldenTrees, AnnotatedListingsMatchTheirManifestsAndTheRestIsThePlainTree) {
  for (const std::string& fixture : pinned_fixtures()) {
    SCOPED_TRACE(fixture);
    const std::string plain = read_text(SOURCE_DIR + "/tests/golden/" + manifest_name(fixture));
    const std::string listings_path = SOURCE_DIR + "/tests/golden/listings/" + manifest_name(fixture);
    const std::string expected_listings = fs::exists(listings_path) ? read_text(listings_path) : std::string();
    const std::vector<uint8_t> bytes = read_fixture(fixture);
    const std::string path = testing::fixture_path(fixture);
    const auto [listings, rest] =
        split_listing_lines(manifest_of_tree(plan_bytes(bytes, path, PlanOptions{.file_path = path}), 4));
    EXPECT_EQ(listings, expected_listings);
    EXPECT_EQ(rest, split_listing_lines(plain).second);
  }
}

}  // namespace
}  // namespace tessel
