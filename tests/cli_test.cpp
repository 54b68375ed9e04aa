#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.hpp"

namespace tessel {
namespace {

using testing::fixture_path;
using testing::read_text;
using testing::run_tessel;
using testing::ProgramRun;
using testing::ScratchDir;
namespace fs = std::filesystem;

const char* const AFTER_HELP =
    "Examples:\n"
    "\n"
    "    # Demo run\n"
    "    tessel demo\n"
    "\n"
    "    # Mount `/usr/bin/env`\n"
    "    tessel /usr/bin/env -o env.tessel\n"
    "\n"
    "    # Re-mount a file\n"
    "    tessel /usr/bin/env -c -o env.tessel\n";

TEST(CommandLine, HelpVersionAndErrors) {
  ScratchDir dir;
  for (const char* arguments : {"", "-h", "--help", "help", "-o out"}) {
    ProgramRun run = run_tessel(arguments, dir.path());
    EXPECT_EQ(run.status, 0) << arguments;
    EXPECT_EQ(run.out.rfind("Tessel - object files as a file system\nhttps://tessel.example.org\n", 0), 0u)
        << arguments;
    EXPECT_NE(run.out.find("Removes the output dir before mount"), std::string::npos);
    EXPECT_NE(run.out.find("Mounts itself for demo purposes"), std::string::npos);
    ASSERT_GE(run.out.size(), std::string(AFTER_HELP).size());
    EXPECT_EQ(run.out.substr(run.out.size() - std::string(AFTER_HELP).size()), AFTER_HELP) << arguments;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  ProgramRun version = run_tessel("-V");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tessel 0.0.0\n");
  for (const char* arguments : {"--bogus", "-o", "demo extra", "a b"}) {
    EXPECT_EQ(run_tessel(arguments).status, 2) << arguments;
  }
}

TEST(CommandLine, MountsNextToTheInputAndCleansOnRequest) {
  ScratchDir dir;
  fs::copy_file(fixture_path("elf/x86_64_pie"), dir.path() + "/a.out");
  ProgramRun first = run_tessel("a.out", dir.path());
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "Mounted 'a.out' at 'a.out.tessel'\n");
  EXPECT_TRUE(fs::is_regular_file(dir.path() + "/a.out.tessel/00 Header (elf, 64bit)/header"));

  ProgramRun again = run_tessel("a.out", dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "Cannot mount 'a.out': File exists\n");

  { std::ofstream(dir.path() + "/a.out.tessel/stale") << "old"; }
  ProgramRun clean = run_tessel("-c a.out", dir.path());
  EXPECT_EQ(clean.status, 0);
  EXPECT_FALSE(fs::exists(dir.path() + "/a.out.tessel/stale"));

  ProgramRun chosen = run_tessel("a.out -c -o out", dir.path());
  EXPECT_EQ(chosen.out, "Mounted 'a.out' at 'out'\n");
  EXPECT_EQ(run_tessel("a.out -o missing/out", dir.path()).out,
            "Cannot mount 'a.out': No such file or directory\n");
}

TEST(CommandLine, RefusedInputsWriteNothing) {
  ScratchDir dir;
  { std::ofstream(dir.path() + "/short") << "\x7f" "ELF"; }
  { std::ofstream(dir.path() + "/lib.a") << "!<arch>\n" << std::string(60, ' '); }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"short", "Cannot mount 'short': Could not read file magic\n"},
      {"lib.a", "Cannot mount 'lib.a': Archive files are unsupported yet\n"},
      {"missing", "Cannot mount 'missing': No such file or directory\n"},
  };
  for (const auto& [input, line] : cases) {
    ProgramRun run = run_tessel(input, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, line);
    EXPECT_FALSE(fs::exists(dir.path() + "/" + input + ".tessel"));
  }
}

TEST(CommandLine, DemoMountsTheProgramItselfReplacingAnOldDemo) {
  ScratchDir dir;
  fs::create_directory(dir.path() + "/demo.tessel");
  { std::ofstream(dir.path() + "/demo.tessel/stale") << "old"; }
  ProgramRun run = run_tessel("-o ignored demo", dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Mounted '" + fs::canonical(TESSEL_BINARY).string() + "' at 'demo.tessel'\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/demo.tessel/stale"));
  EXPECT_FALSE(fs::exists(dir.path() + "/ignored"));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/demo.tessel/02 Section Headers"));
}

TEST(CommandLine, UnsupportedItemsFileIsWritten) {
  ScratchDir dir;
  ProgramRun run = run_tessel("'" + fixture_path("elf/mips_be_exe") + "' -o out", dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(read_text(dir.path() + "/out/unsupported_items").find("elf disasm: unsupported machine type: "),
            std::string::npos);
}

}  // namespace
}  // namespace tessel
