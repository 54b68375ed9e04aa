/*
 * Checks how an input file is taken in and how its bytes become a tree of named entries.
 * plan_bytes builds the tree straight from bytes in memory, while copy_input makes a private copy
 * whose bytes then go to mountable_kind. The two report trouble differently: damage met while
 * planning becomes text inside the tree, whereas a refused input yields an error message. Tests
 * that copy an input declare their ScratchDir before the copy, so that the directory outlives it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/private_input.hpp"
#include "planner/planner.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_names;
using testing::children_of;
using testing::contents_of;
using testing::fixture_path;
using testing::message_of;
using testing::ScratchDir;
using testing::succeeded;
using testing::read_fixture;

// Fills up to 64 bytes with zeros, so that a case is judged by its leading bytes and not by being
// short. A head of more than 64 bytes would be cut.
std::vector<uint8_t> padded(std::vector<uint8_t> head) {
  head.resize(64, 0);
  return head;
}

// Byte order puts capitals first: 'U' (0x55) sorts before 'e' (0x65), so the item added second is
// listed first.
TEST(UnsupportedItems, ListsEachDescriptionOnceInByteOrder) {
  UnsupportedItems ctx;
  ctx.add("elf disasm: unsupported machine type: ARM (40)");
  ctx.add("Unknown thing");
  ctx.add("elf disasm: unsupported machine type: ARM (40)");
  EXPECT_EQ(unsupported_items_text(ctx),
            "The following features are unsupported yet:\n"
            "Unknown thing\n"
            "elf disasm: unsupported machine type: ARM (40)\n"
            "Please, open a new issue if any of the features above have high importance for you\n"
            "https://tessel.example.org/issues/new\n");
}

TEST(PlanTree, ProblemsInsideTheFileBecomeEntries) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // The archive's 8-byte magic puts its first member header at offset 0x8, and padding leaves 56
  // bytes there, fewer than the 60 a header takes. The last case stays unpadded because its three
  // bytes have to be too few for a magic.
  const std::vector<Case> cases = {
      {read_fixture("elf/damaged_header"), "gimli error: Invalid ELF header size or alignment"},
      {padded({0x64, 0x86}), "Unsupported format: Coff"},
      {padded({'!', '<', 'a', 'r', 'c', 'h', '>', '\n'}), "Truncated member header at offset 0x8\n"},
      {{1, 2, 3}, "gimli error: Could not read file magic"},
  };
  for (const Case& c : cases) {
    Node root = plan_bytes(c.bytes, "input");
    ASSERT_FALSE(children_of(root).empty());
    const std::vector<std::string> names = child_names(root);
    const auto error = std::find(names.begin(), names.end(), "Error happened, read me.txt");
    ASSERT_NE(error, names.end());
    // The position among the names serves as the index into the children, so child_names has to
    // keep their order. The ASSERT_NE above stops a missing entry from indexing past the end.
    EXPECT_EQ(contents_of(children_of(root)[static_cast<size_t>(error - names.begin())]), c.message);
  }
}

TEST(PlanTree, UnsupportedItemsComeLastAndOnlyWhenRecorded) {
  const std::vector<uint8_t> mips_bytes = read_fixture("elf/mips_be_exe");
  const Node mips = plan_bytes(mips_bytes, fixture_path("elf/mips_be_exe"));
  EXPECT_EQ(mips.name, fixture_path("elf/mips_be_exe"));
  ASSERT_EQ(children_of(mips).size(), 5u);
  EXPECT_EQ(children_of(mips)[3].name, "summary");
  EXPECT_EQ(children_of(mips)[4].name, "unsupported_items");
  EXPECT_EQ(contents_of(children_of(mips)[4]),
            "The following features are unsupported yet:\n"
            "elf e_machine: 0x8 sh_type: 0x70000006\n"
            "elf e_machine: 0x8 sh_type: 0x7000002a\n"
            "Please, open a new issue if any of the features above have high importance for you\n" +
                std::string(ISSUE_TRACKER_URL) + "\n");
  // With nothing unsupported recorded, the tree ends at the summary and has no empty
  // unsupported_items entry.
  const std::vector<uint8_t> pie_bytes = read_fixture("elf/x86_64_pie");
  EXPECT_EQ(child_names(plan_bytes(pie_bytes, "pie")),
            (std::vector<std::string>{"00 Header (elf, 64bit)", "01 Program Headers", "02 Section Headers", "summary"}));
}

// The message of the first refusal among reading `path` and checking its kind; empty
// when it is mounted.
std::string refusal_of(const std::string& path) {
  ScratchDir scratch;
  // Copying comes first because the kind is read from the copy's bytes; a path that cannot be
  // copied never reaches the kind check.
  Result<PrivateInput> input = copy_input(path, scratch.path());
  if (!input.ok()) return input.error().message;
  return message_of(mountable_kind(input->file->bytes()));
}

TEST(OpenInput, RefusesWhatIsNotMounted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {fixture_path("elf/x86_64_pie"), ""},
      {"/nonexistent/input", "No such file or directory"},
      {fixture_path("elf/sample.c"), "Unknown file magic"},
      {"/dev/null", "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
      {fixture_path("elf"), "Is a directory"},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(refusal_of(path), message) << path;
}

// A file whose size changes while it is read (here one of the kernel's, whose size says 0
// while it reads as text) is refused rather than read as two versions at once.
TEST(OpenInput, AFileThatChangesWhileItIsCopiedIsRefused) {
  ScratchDir scratch;
  Result<PrivateInput> input = copy_input("/proc/self/status", scratch.path());
  ASSERT_FALSE(input.ok());
  EXPECT_EQ(input.error().kind, Error::Kind::Failed);
  EXPECT_EQ(input.error().message, "The input file changed while it was read");
}

TEST(OpenInput, TheCopyHoldsTheBytesOfTheInput) {
  ScratchDir scratch;
  Result<PrivateInput> input = copy_input(fixture_path("elf/x86_64_pie"), scratch.path());
  ASSERT_TRUE(succeeded(input));
  const std::vector<uint8_t> original = read_fixture("elf/x86_64_pie");
  const Bytes copy = input->file->bytes();
  // The four-iterator form compares lengths too, so a copy cut short fails.
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), original.begin(), original.end()));
  // The copy is still held by input here, so the directory is empty although its bytes can be
  // read.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "the copy is unlinked";
}

}  // namespace
}  // namespace tessel
