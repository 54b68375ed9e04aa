/*
 * Tests the diff of two programs' sizes and properties, first as a function on two maps of sizes,
 * then by running the built command on fixture programs and directories. Command runs go through
 * one helper that merges both output streams, and their tab-separated rows are split into fields
 * and compared as sets or maps, so row order plays no part there. The expected symbol rows are
 * worked out independently from what nm prints. Exit statuses follow diff: 0 for no difference, 1
 * for some, 2 for trouble.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "summary/read/diff_facts.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::command_output;
using testing::fixture_path;
using testing::run_command;
using testing::ScratchDir;

// Splits at each tab and keeps empty fields, so columns do not shift: "a", two tabs and "b" give
// three fields, the middle one empty. A line without tabs is one field, and empty text gives no
// rows.
std::vector<std::vector<std::string>> tsv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

// Arguments reach the shell as written, so callers quote their paths. Error messages land in the
// same text as the report, which lets a test for empty output cover both.
testing::ProgramRun tessel_diff(const std::string& arguments) {
  return run_command("'" + std::string(TESSEL_BINARY) + "' diff " + arguments + " 2>&1");
}

// Defined symbols with a size, by name, as `nm -S` lists them (sizes of a repeated name added up).
std::map<std::string, uint64_t> nm_sizes(const std::string& path) {
  std::map<std::string, uint64_t> sizes;
  std::istringstream in(command_output("nm -S --defined-only '" + path + "'"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string value, size, type, name;
    // A symbol without a size prints only three fields, so reading the fourth fails and the line
    // is skipped.
    if (!(fields >> value >> size >> type >> name)) continue;
    // nm prints sizes in hexadecimal: a size ending in 16 after zeros is 22 bytes.
    sizes[name] += std::stoull(size, nullptr, 16);
  }
  return sizes;
}

// The changes are -60, +20, +7 and -5, ordered by magnitude whatever their sign; "kept" does not
// change and is left out. The totals count additions and removals too: 20 + 7 up, 60 + 5 down.
TEST(SizeChanges, AddedRemovedGrownAndShrunkLargestChangeFirstWithTotalsThatAddUp) {
  const std::map<std::string, uint64_t> old_sizes = {{"kept", 10}, {"grown", 10}, {"shrunk", 100}, {"gone", 5}};
  const std::map<std::string, uint64_t> new_sizes = {{"kept", 10}, {"grown", 30}, {"shrunk", 40}, {"new", 7}};
  const std::vector<SizeChange> changes = size_changes(old_sizes, new_sizes);
  std::vector<std::string> names;
  for (const SizeChange& change : changes) names.push_back(change.name);
  EXPECT_EQ(names, (std::vector<std::string>{"shrunk", "grown", "new", "gone"}));
  // A missing side is no value rather than 0, which keeps a new symbol apart from one that grew
  // from nothing.
  EXPECT_EQ(changes[2].old_size, std::nullopt);
  EXPECT_EQ(changes[3].new_size, std::nullopt);
  const ChangeTotals totals = change_totals(changes);
  EXPECT_EQ(totals.added, 1u);
  EXPECT_EQ(totals.removed, 1u);
  EXPECT_EQ(totals.grown, 1u);
  EXPECT_EQ(totals.shrunk, 1u);
  EXPECT_EQ(totals.up, 27);
  EXPECT_EQ(totals.down, -65);
}

// diff_new.c grows copy_name and main, adds added_function and halves table
// (fixtures/elf/make_fixtures.sh): the symbol rows are the hand-made diff of nm -S.
TEST(TesselDiff, SymbolRowsAreTheDiffOfNmSizes) {
  const std::string old_path = fixture_path("elf/diff_old");
  const std::string new_path = fixture_path("elf/diff_new");
  const std::map<std::string, uint64_t> before = nm_sizes(old_path);
  const std::map<std::string, uint64_t> after = nm_sizes(new_path);
  std::set<std::vector<std::string>> expected;
  std::set<std::string> names;
  for (const auto& [name, size] : before) names.insert(name);
  for (const auto& [name, size] : after) names.insert(name);
  for (const std::string& name : names) {
    const uint64_t old_size = before.contains(name) ? before.at(name) : 0;
    const uint64_t new_size = after.contains(name) ? after.at(name) : 0;
    // Only a symbol present on both sides can be unchanged. One that appears with size 0 still
    // gets a row, since its old side shows "-".
    if (before.contains(name) && after.contains(name) && old_size == new_size) continue;
    // Both sizes become signed before the subtraction; unsigned, a shrinking symbol would wrap to
    // a huge number.
    const int64_t delta = static_cast<int64_t>(new_size) - static_cast<int64_t>(old_size);
    // to_string writes the minus sign itself, so only growth needs a sign added: 22 gives "+22",
    // -128 stays as it is.
    expected.insert({new_path, "symbol", name, before.contains(name) ? std::to_string(old_size) : "-",
                     after.contains(name) ? std::to_string(new_size) : "-",
                     (delta > 0 ? "+" : "") + std::to_string(delta)});
  }
  // Without this, two empty sets would match if nm listed nothing and the command showed no
  // symbols.
  ASSERT_FALSE(expected.empty());
  const testing::ProgramRun run = tessel_diff("--tsv '" + old_path + "' '" + new_path + "'");
  EXPECT_EQ(run.status, 1);
  std::set<std::vector<std::string>> shown;
  for (const std::vector<std::string>& row : tsv_rows(run.out)) {
    // Stops the test before a short row is indexed; an error message mixed into the output would
    // fail here.
    ASSERT_EQ(row.size(), 6u);
    if (row[1] == "symbol") shown.insert(row);
  }
  EXPECT_EQ(shown, expected);
}

TEST(TesselDiff, ReportHasBloatOMeterSummaryLinesAndHardeningChanges) {
  const testing::ProgramRun symbols =
      tessel_diff("'" + fixture_path("elf/diff_old") + "' '" + fixture_path("elf/diff_new") + "'");
  // The net figure is 90 - 128 = -38. The added function gives 22 of the 90, the two grown ones
  // the other 68; the one shrunk symbol accounts for all 128, as nothing was removed.
  EXPECT_NE(symbols.out.find("\nsymbols: add/remove: 1/0 grow/shrink: 2/1 up/down: 90/-128 (-38)\n"),
            std::string::npos)
      << symbols.out;
  EXPECT_NE(symbols.out.find("\nadded_function    -   22    +22\n"), std::string::npos) << symbols.out;

  const testing::ProgramRun hardening =
      tessel_diff("--tsv '" + fixture_path("elf/hardening_full") + "' '" + fixture_path("elf/hardening_none") + "'");
  EXPECT_EQ(hardening.status, 1);
  std::map<std::string, std::pair<std::string, std::string>> fields;
  for (const std::vector<std::string>& row : tsv_rows(hardening.out)) {
    // Keyed by the property's name, with the old value first and the new one second.
    if (row.size() == 6 && row[1] == "hardening") fields[row[2]] = {row[3], row[4]};
  }
  EXPECT_EQ(fields["relro"], (std::pair<std::string, std::string>{"full", "none"}));
  EXPECT_EQ(fields["pie"], (std::pair<std::string, std::string>{"yes", "no"}));
  EXPECT_EQ(fields["rpath"], (std::pair<std::string, std::string>{"no", "risky"}));
  // contains() is needed here because indexing would insert the missing key. In the checks above,
  // a missing row reads as two empty strings and fails the comparison.
  EXPECT_FALSE(fields.contains("symbols"));
}

// Both trees start with the same program and differ only in a text file, which a directory
// comparison passes over: status 0 and no output.
TEST(TesselDiff, ExitStatusSaysWhetherAnythingDifferedAsDiffDoes) {
  ScratchDir dir;
  namespace fs = std::filesystem;
  for (const char* side : {"old", "new"}) fs::create_directories(dir.path() + "/" + side + "/sub");
  fs::copy_file(fixture_path("elf/diff_old"), dir.path() + "/old/sub/prog");
  fs::copy_file(fixture_path("elf/diff_old"), dir.path() + "/new/sub/prog");
  { std::ofstream(dir.path() + "/old/notes.txt") << "not an object file\n"; }
  { std::ofstream(dir.path() + "/new/notes.txt") << "changed, still not an object file\n"; }
  // The trailing space separates this argument from the one appended after it.
  const std::string old_dir = "'" + dir.path() + "/old' ";
  const std::string new_dir = "'" + dir.path() + "/new'";

  const testing::ProgramRun same = tessel_diff(old_dir + new_dir);
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "");

  // Overwriting has to be asked for, as copy_file otherwise fails on an existing target.
  fs::copy_file(fixture_path("elf/diff_new"), dir.path() + "/new/sub/prog", fs::copy_options::overwrite_existing);
  fs::copy_file(fixture_path("elf/x86_64_pie"), dir.path() + "/new/added");
  const testing::ProgramRun changed = tessel_diff("--tsv " + old_dir + new_dir);
  EXPECT_EQ(changed.status, 1);
  std::set<std::string> paths;
  // Paths are relative to the compared directories. The set folds the many rows of one file and
  // kind into one, and notes.txt must not turn up in it.
  for (const std::vector<std::string>& row : tsv_rows(changed.out)) paths.insert(row[0] + " " + row[1]);
  EXPECT_EQ(paths, (std::set<std::string>{"added file", "sub/prog section", "sub/prog symbol"}));

  EXPECT_EQ(tessel_diff(old_dir + "'" + dir.path() + "/missing'").status, 2);
  // A directory against a single file is trouble, not a difference.
  EXPECT_EQ(tessel_diff(old_dir + "'" + fixture_path("elf/diff_old") + "'").status, 2);
  // Named directly, the same text files are an error with status 2, though they were passed over
  // inside the directories.
  const testing::ProgramRun text =
      tessel_diff("'" + dir.path() + "/old/notes.txt' '" + dir.path() + "/new/notes.txt'");
  EXPECT_EQ(text.status, 2);
  EXPECT_NE(text.out.find("notes.txt: not an object file (Unknown file magic)"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace tessel
