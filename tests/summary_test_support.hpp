// The texts of a fixture's summary, planned as a whole file is, for the tests of the
// summary's files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "planner/planner.hpp"
#include "test_support.hpp"

namespace tessel::testing {

// A file of a fixture's tree (`fixture` under fixtures/, `path` below the top level)
// and the text it holds.
struct PlannedText {
  std::string fixture;
  std::vector<std::string> path;
  std::string text;
};

inline void expect_planned_texts(const std::vector<PlannedText>& cases) {
  for (const PlannedText& expected : cases) {
    SCOPED_TRACE(expected.fixture + ": " + join(expected.path, "/"));
    const std::vector<uint8_t> bytes = read_fixture(expected.fixture);
    const Node root = plan_bytes(bytes, expected.fixture);
    EXPECT_EQ(contents_of(child_at(root, expected.path)), expected.text);
  }
}

}  // namespace tessel::testing
