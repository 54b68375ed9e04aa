// The shared helper that writes names from the file into column texts.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessel {
namespace {

TEST(ColumnName, QuotesOnlyNamesThatWouldSplitOrBreakAColumn) {
  struct Case {
    std::string bytes;
    std::string written;
  } cases[] = {
      {"_main", "_main"},
      {"", ""},
      {"a\\b", "a\\b"},  // a backslash alone splits nothing
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"-[NSObject description]", "\"-[NSObject description]\""},
      {"+[Foo bar:baz:]", "\"+[Foo bar:baz:]\""},
      {"_$s4main5HelloV5greetyyF", "_$s4main5HelloV5greetyyF"},
      {"Electron Framework", "\"Electron Framework\""},
      {"a\tb", "\"a\\tb\""},
      {"line\nbreak\r", "\"line\\nbreak\\r\""},
      {"say \"hi\\\"", "\"say \\\"hi\\\\\\\"\""},
      {"\"quoted\"", "\"\\\"quoted\\\"\""},
      {std::string("bell\x07", 5), "\"bell\\x07\""},
      {"del\x7f", "\"del\\x7f\""},
      {"ok \xff rest", "\"ok \""},  // cut to the valid prefix first, as everywhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(column_name(std::string_view(c.bytes)), c.written);
  }
}

}  // namespace
}  // namespace tessel
