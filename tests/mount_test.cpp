/*
 * Checks what the mount layer builds from an input and how it reports problems. Bytes or a path go
 * through build_tree_from_bytes or build_tree, and the tests read the resulting nodes by name and
 * content. An input that cannot be read or parsed still yields a tree, with an error entry in it,
 * while unsupported features are collected into one last entry. check_kind answers without a tree:
 * nullopt for a file that can be mounted, otherwise the reason.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mount/mount.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_names;
using testing::contents_of;
using testing::fixture_path;
using testing::read_fixture;

std::vector<uint8_t> padded(std::vector<uint8_t> head) {
  // resize() also cuts, so a head longer than 64 bytes would lose its end.
  head.resize(64, 0);
  return head;
}

TEST(UnsupportedItems, ListsEachDescriptionOnceInByteOrder) {
  MountContext ctx;
  ctx.add_unsupported("elf disasm: unsupported machine type: ARM (40)");
  ctx.add_unsupported("Unknown thing");
  ctx.add_unsupported("elf disasm: unsupported machine type: ARM (40)");
  // Uppercase sorts before lowercase in byte order ('U' is 0x55, 'e' is 0x65), so the item added
  // second is printed first.
  EXPECT_EQ(unsupported_items_text(ctx),
            "The following features are unsupported yet:\n"
            "Unknown thing\n"
            "elf disasm: unsupported machine type: ARM (40)\n"
            "Please, open a new issue if any of the features above have high importance for you\n"
            "https://tessel.example.org/issues/new\n");
}

TEST(BuildTree, ProblemsInsideTheFileBecomeEntries) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {read_fixture("elf/damaged_header"), "gimli error: Invalid ELF header size or alignment"},
      {padded({0xca, 0xfe, 0xba, 0xbf}), "Fat64 unsupported"},
      {padded({0x64, 0x86}), "Unsupported format: Coff"},
      {padded({'!', '<', 'a', 'r', 'c', 'h', '>', '\n'}), "gimli error: Unsupported file format"},
      {{1, 2, 3}, "gimli error: Could not read file magic"},
  };
  for (const Case& c : cases) {
    Node root = build_tree_from_bytes(c.bytes, "input");
    ASSERT_FALSE(root.children.empty());
    EXPECT_EQ(root.children[0].name, "Error happened, read me.txt");
    EXPECT_EQ(contents_of(root.children[0]), c.message);
  }
  // This refusal is both an error and an unsupported feature, so it gets two entries, the error
  // first.
  Node fat64 = build_tree_from_bytes(padded({0xca, 0xfe, 0xba, 0xbf}), "input");
  EXPECT_EQ(child_names(fat64), (std::vector<std::string>{"Error happened, read me.txt", "unsupported_items"}));
}

TEST(BuildTree, UnsupportedItemsComeLastAndOnlyWhenRecorded) {
  MountedTree mips_tree = build_tree(fixture_path("elf/mips_be_exe"));
  const Node& mips = mips_tree.root;
  EXPECT_EQ(mips.name, fixture_path("elf/mips_be_exe"));
  ASSERT_EQ(mips.children.size(), 4u);
  EXPECT_EQ(mips.children[3].name, "unsupported_items");
  // Section types are printed in hexadecimal but p_type in decimal: 1879048195 is 0x70000003.
  EXPECT_EQ(contents_of(mips.children[3]),
            "The following features are unsupported yet:\n"
            "elf disasm: unsupported machine type: MIPS R3000 (8)\n"
            "elf e_machine: 0x8 sh_type: 0x70000006\n"
            "elf e_machine: 0x8 sh_type: 0x7000002a\n"
            "elf p_type: 1879048195\n"
            "Please, open a new issue if any of the features above have high importance for you\n" +
                std::string(ISSUE_TRACKER_URL) + "\n");
  EXPECT_EQ(build_tree(fixture_path("elf/x86_64_pie")).root.children.size(), 3u);
}

TEST(BuildTree, UnreadableInputIsAFileError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/nonexistent/input", "file error: No such file or directory"},
      {"/dev/zero", "file error: Not a regular file"},
  };
  for (const auto& [input, message] : cases) {
    // Only the root outlives this statement; the rest of the MountedTree goes with the temporary,
    // so the message read below must not depend on it.
    Node root = build_tree(input).root;
    EXPECT_EQ(child_names(root), std::vector<std::string>{"Error happened, read me.txt"});
    EXPECT_EQ(contents_of(root.children[0]), message);
  }
}

TEST(CheckKind, RefusesWhatIsNotMounted) {
  // nullopt means the file can be mounted. The reasons below come without the "file error: "
  // prefix that build_tree puts before them.
  EXPECT_EQ(check_kind(fixture_path("elf/x86_64_pie")), std::nullopt);
  EXPECT_EQ(check_kind("/nonexistent/input"), std::optional<std::string>("No such file or directory"));
  EXPECT_EQ(check_kind(fixture_path("elf/sample.c")), std::optional<std::string>("Unknown file magic"));
  EXPECT_EQ(check_kind("/dev/null"), std::optional<std::string>("Not a regular file"));
  EXPECT_EQ(check_kind(fixture_path("elf")), std::optional<std::string>("Is a directory"));
}

}  // namespace
}  // namespace tessel
