#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/plan_options.hpp"
#include "debugfile/debug_file.hpp"
#include "elf/read/debug_links.hpp"
#include "planner/planner.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::contents_of;
using testing::fixture_path;
using testing::read_fixture;
using testing::ScratchDir;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

void write_file(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

TEST(DebugFileCandidates, FollowTheOrderDebuggersLookIn) {
  const Paths directories = debug_directories({"/opt/debug"});
  EXPECT_EQ(directories, (Paths{"/opt/debug", "/usr/lib/debug"}));
  EXPECT_EQ(debuglink_candidates("/usr/bin/prog", "prog.debug", directories),
            (Paths{"/usr/bin/prog.debug", "/usr/bin/.debug/prog.debug", "/opt/debug/usr/bin/prog.debug",
                   "/usr/lib/debug/usr/bin/prog.debug"}));
  EXPECT_EQ(debuglink_candidates("/usr/lib/../bin/prog", "p", {"/d/"}),
            (Paths{"/usr/bin/p", "/usr/bin/.debug/p", "/d/usr/bin/p"}));
  // A relative path is taken from the current directory.
  EXPECT_EQ(debuglink_candidates("prog", "p", {})[0], (fs::current_path() / "p").string());
  EXPECT_TRUE(debuglink_candidates("/usr/bin/prog", "../../etc/passwd", directories).empty());
  EXPECT_TRUE(debuglink_candidates("/usr/bin/prog", "", directories).empty());
  const std::vector<uint8_t> id = {0xab, 0xcd, 0xef, 0x01};
  EXPECT_EQ(build_id_candidates(id, directories),
            (Paths{"/opt/debug/.build-id/ab/cdef01.debug", "/usr/lib/debug/.build-id/ab/cdef01.debug"}));
  EXPECT_TRUE(build_id_candidates(Bytes(id.data(), 1), directories).empty());
}

TEST(DebugFileSearch, TakesTheFirstFileWhoseCrcMatchesAndNamesTheOthers) {
  ScratchDir scratch;
  const std::string wrong = scratch.path() + "/a/x.debug";
  const std::string right = scratch.path() + "/b/x.debug";
  write_file(wrong, "other");
  write_file(right, "123456789");
  fs::create_directories(scratch.path() + "/c/x.debug");
  const Paths candidates = {scratch.path() + "/none", scratch.path() + "/c/x.debug", wrong, right};
  EXPECT_EQ(file_crc32(right), 0xcbf43926u);  // the CRC-32 check value
  EXPECT_FALSE(file_crc32(scratch.path() + "/none").has_value());

  const DebugFileSearch by_crc = find_debug_file(candidates, 0xcbf43926u);
  EXPECT_EQ(by_crc.found, right);
  ASSERT_EQ(by_crc.mismatches.size(), 1u);
  EXPECT_EQ(by_crc.mismatches[0], wrong + ": its CRC-32 is " + hex(*file_crc32(wrong)) + ", not 0xcbf43926");
  EXPECT_EQ(find_debug_file(candidates).found, wrong);
  EXPECT_FALSE(find_debug_file({right}, 1).found.has_value());

  EXPECT_EQ(debug_file_text(by_crc, "nowhere"),
            "found:      " + right + "\nmismatch:   " + by_crc.mismatches[0] + "\n");
  EXPECT_EQ(debug_file_text(DebugFileSearch{}, "under /usr/lib/debug"), "found:      no, looked under /usr/lib/debug\n");
}

TEST(DebugLinks, NameCrcAndBuildIdAreReadInsideTheirBytes) {
  const std::vector<uint8_t> link = {'a', '.', 'd', 'b', 'g', 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
  Result<ElfDebugLink> little = parse_debuglink(ByteReader(link, false));
  ASSERT_TRUE(little.ok());
  EXPECT_EQ(std::string(little->name.begin(), little->name.end()), "a.dbg");
  EXPECT_EQ(little->crc, 0x78563412u);
  EXPECT_EQ(parse_debuglink(ByteReader(link, true))->crc, 0x12345678u);
  const std::vector<uint8_t> no_end = {'a', 'b'};
  EXPECT_EQ(parse_debuglink(ByteReader(no_end, false)).error().message, "The debug link's file name has no end");
  const std::vector<uint8_t> short_crc = {'a', 'b', 'c', 0, 1, 2};
  EXPECT_EQ(parse_debuglink(ByteReader(short_crc, false)).error().message,
            "The debug link's CRC-32 is past the end of the section");

  // An ABI-tag note, then the build ID: namesz 4, descsz, type, "GNU\0", desc.
  const std::vector<uint8_t> notes = {4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 'G', 'N', 'U', 0, 0, 0, 0, 0,
                                      4, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0, 0xaa, 0xbb, 0xcc, 0};
  std::optional<Bytes> id = build_id_note(ByteReader(notes, false), 4);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(std::vector<uint8_t>(id->begin(), id->end()), (std::vector<uint8_t>{0xaa, 0xbb, 0xcc}));
  EXPECT_FALSE(build_id_note(ByteReader(Bytes(notes.data(), 20), false), 4).has_value());
}

// The debug file found beside, in .debug or in a --debug-dir directory, as planned for the
// file at its path; none for bytes planned without one.
TEST(DebugFileEntries, NameTheDebugFileFoundWhereADebuggerLooks) {
  ScratchDir scratch;
  const std::string exe = scratch.path() + "/bin/debuglink_exe";
  fs::create_directories(scratch.path() + "/bin");
  fs::copy_file(fixture_path("elf/debuglink_exe"), exe);
  const std::vector<uint8_t> bytes = read_fixture("elf/debuglink_exe");
  const auto debug_file_text_of = [&](const PlanOptions& options) {
    const Node root = plan_bytes(bytes, "debuglink_exe", options);
    return contents_of(child_at(root, {"02 Section Headers", "07 .gnu_debuglink", "debug_file"}));
  };
  PlanOptions options;
  options.file_path = exe;
  const std::string header = "debug link: debuglink_exe.debug\ncrc:        0xac3e551b\n";
  EXPECT_EQ(debug_file_text_of(options),
            header + "found:      no, looked beside the file, in its .debug directory and under "
                     "/usr/lib/debug/<the file's directory>\n");
  const std::string in_debug = scratch.path() + "/bin/.debug/debuglink_exe.debug";
  fs::create_directories(scratch.path() + "/bin/.debug");
  fs::copy_file(fixture_path("elf/debug/debuglink_exe.debug"), in_debug);
  EXPECT_EQ(debug_file_text_of(options), header + "found:      " + in_debug + "\n");
  fs::remove(in_debug);
  const std::string elsewhere = scratch.path() + "/debug" + scratch.path() + "/bin/debuglink_exe.debug";
  fs::create_directories(fs::path(elsewhere).parent_path());
  fs::copy_file(fixture_path("elf/debug/debuglink_exe.debug"), elsewhere);
  options.debug_directories = {scratch.path() + "/debug"};
  EXPECT_EQ(debug_file_text_of(options), header + "found:      " + elsewhere + "\n");

  EXPECT_EQ(contents_of(child_at(plan_bytes(bytes, "debuglink_exe", options),
                                 {"02 Section Headers", "01 .note.gnu.build-id", "debug_file"}))
                .substr(0, 12),
            "build ID:   ");
  const Node without_path = plan_bytes(bytes, "debuglink_exe", PlanOptions{});
  for (const Node& child : testing::children_of(child_at(without_path, {"02 Section Headers", "07 .gnu_debuglink"}))) {
    EXPECT_NE(child.name, "debug_file");
  }
}

}  // namespace
}  // namespace tessel
