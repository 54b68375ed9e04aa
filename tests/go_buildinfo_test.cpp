// Go build information: the fixtures' texts (the linked ones checked against
// `go version -m`), the old and the inline form decoded from crafted bytes, and the
// hostile sections that end in an error.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "go/read/buildinfo.hpp"
#include "go/text/buildinfo_text.hpp"
#include "planner/planner.hpp"
#include "summary_test_support.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::child_names;
using testing::contents_of;
using testing::read_fixture;

// The 16-byte marks that enclose the module information. The length is passed because END contains
// a zero byte, at which a string made from the bare literal would stop.
const std::string START("\x30\x77\xaf\x0c\x92\x74\x08\x02\x41\xe1\xc1\x07\xe6\xd6\x18\xe6", 16);
const std::string END("\xf9\x32\x43\x31\x86\x18\x20\x72\x00\x82\x42\x10\x41\x16\xd8\xf2", 16);

// Takes the length from the string, so zero bytes inside count. Callers pass named strings that
// live through the decode.
Bytes bytes_of(const std::string& text) { return Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// The fixed 32-byte start of a section: 14 bytes of magic, the pointer size, the flags and 16 zero
// bytes. The old form keeps its two pointers in those last 16 bytes, and the inline strings begin
// after them.
std::string header(uint8_t pointer_size, uint8_t flags) {
  std::string bytes(GO_BUILDINFO_MAGIC);
  bytes.push_back(static_cast<char>(pointer_size));
  bytes.push_back(static_cast<char>(flags));
  bytes.append(16, '\0');
  return bytes;
}

std::string inline_section(const std::string& version, const std::string& modinfo) {
  std::string bytes = header(8, GO_BUILDINFO_INLINE);
  // One length byte is enough for versions under 128 bytes; a longer one would set the top bit,
  // which means that another byte follows.
  bytes.push_back(static_cast<char>(version.size()));
  bytes.append(version);
  const std::string wrapped = START + modinfo + END;
  // The length as a varint of two bytes, low seven bits first, which holds up to 16383.
  // "path\tx\n" makes 7 + 32 = 39 bytes, written as a7 00; the second byte is there even when it
  // is zero.
  bytes.push_back(static_cast<char>(0x80 | (wrapped.size() & 0x7f)));
  bytes.push_back(static_cast<char>(wrapped.size() >> 7));
  return bytes + wrapped;
}

// Finds nothing at any address. Inline sections must decode without memory, and the old form must
// report its first pointer as unreadable.
const AddressReader NO_MEMORY = [](uint64_t, uint64_t) { return std::optional<Bytes>(); };

// ---- The fixtures, through the planner ----

const std::vector<testing::PlannedText> FIXTURE_TEXTS = {
    {"go/buildinfo_inline", {"summary", "go_buildinfo", "buildinfo.human_readable"},
     "Go version:     go1.21.4\n"
     "Form:           inline strings (Go 1.18 and later)\n"
     "Pointer size:   8\n"
     "Byte order:     little endian\n"
     "Main package:   example.org/tool/cmd/tool\n"
     "Main module:    example.org/tool v1.4.0\n"
     "Dependencies:   2\n"
     "Build settings: -compiler=gc\n"
     "                -ldflags=\"-s -w -X main.version=1.4.0\"\n"
     "                CGO_ENABLED=1\n"
     "                GOARCH=amd64\n"
     "                GOOS=linux\n"
     "                vcs=git\n"
     "                vcs.revision=0123456789abcdef0123456789abcdef01234567\n"
     "                vcs.modified=false\n"},
    {"go/buildinfo_inline", {"summary", "go_buildinfo", "modules"},
     "Kind  Path               Version  Sum\n"
     "mod   example.org/tool   v1.4.0   h1:Q2hlY2tzdW0gb2YgdGhlIG1haW4gbW9kdWxlIQ==\n"
     "dep   golang.org/x/net   v0.15.0  h1:ugBLEUaxABaB5AJqW9enI0ACdci2RUd4eA51I/5LeEo=\n"
     "dep   golang.org/x/text  v0.13.0  -\n"
     "=>    ../text            (devel)  -"},
    {"go/buildinfo_pointers_be32", {"summary", "go_buildinfo", "buildinfo.human_readable"},
     "Go version:     go1.16.15\n"
     "Form:           pointers to strings (before Go 1.18)\n"
     "Pointer size:   4\n"
     "Byte order:     big endian\n"
     "Main package:   example.org/old\n"
     "Main module:    example.org/old (devel)\n"
     "Dependencies:   1\n"
     "Build settings: none\n"},
    {"go/buildinfo_pointers", {"summary", "go_buildinfo", "buildinfo.raw"},
     "magic:          ff20476f206275696c64696e663a\n"
     "pointer size:   0x8\n"
     "flags:          0x0\n"
     "version:        go1.16.15\n"
     "modinfo:\n"
     "path\texample.org/old\n"
     "mod\texample.org/old\t(devel)\t\n"
     "dep\tgithub.com/pkg/errors\tv0.9.1\th1:FEBLx1zS214owpjy7qsBeixbURkuhQAwrK5UwLGTwt4=\n"},
    {"go/buildinfo_inline_macho.o", {"summary", "go_buildinfo", "modules"},
     "Kind  Path               Version  Sum\n"
     "mod   example.org/tool   v1.4.0   h1:Q2hlY2tzdW0gb2YgdGhlIG1haW4gbW9kdWxlIQ==\n"
     "dep   golang.org/x/net   v0.15.0  h1:ugBLEUaxABaB5AJqW9enI0ACdci2RUd4eA51I/5LeEo=\n"
     "dep   golang.org/x/text  v0.13.0  -\n"
     "=>    ../text            (devel)  -"},
    {"go/buildinfo_bad_line", {"summary", "go_buildinfo", "modules"},
     "Kind  Path           Version  Sum\n"
     "mod   example.org/x  (devel)  -\n"
     "error: module information line 3: unknown line kind weird"},
    {"go/buildinfo_orphan_replacement", {"summary", "go_buildinfo", "modules"},
     "Kind  Path  Version  Sum\n"
     "error: module information line 1: a => line replaces no module"},
};

// Each row names a fixture, a path in its planned tree and the text expected there. The inline ELF
// and Mach-O fixtures expect the same module table, so the result does not depend on the
// container.
TEST(GoBuildInfoFixtures, SummaryTextsOfElfAndMachO) {
  testing::expect_planned_texts(FIXTURE_TEXTS);
}

TEST(GoBuildInfoFixtures, SummaryShowsWhatTheFileNamesOfItsMakingAfterItsTables) {
  using Names = std::vector<std::string>;
  const std::vector<uint8_t> go = read_fixture("go/buildinfo_inline");
  const Node with = plan_bytes(go, "go");
  EXPECT_EQ(child_names(with), (Names{"00 Header (elf, 64bit)", "01 Program Headers", "02 Section Headers", "summary"}));
  // The tables each ELF summary here starts with. The entries about the file's making are
  // appended, so the order is checked along with the names.
  const Names tables = {"hardening", "sections", "segments", "sizes", "sizes.svg"};
  Names with_provenance = tables;
  with_provenance.insert(with_provenance.end(), {"provenance", "go_buildinfo"});
  EXPECT_EQ(child_names(child_at(with, {"summary"})), with_provenance);
  EXPECT_EQ(child_names(child_at(with, {"summary", "go_buildinfo"})),
            (Names{"buildinfo.human_readable", "buildinfo.raw", "modules"}));
  // No .comment, no Go or Rust sections: the tables alone.
  const std::vector<uint8_t> bare = read_fixture("elf/header_only");
  EXPECT_EQ(child_names(child_at(plan_bytes(bare, "bare"), {"summary"})), tables);
}

// ---- Crafted sections ----

TEST(GoBuildInfoDecode, OldFormFollowsPointersThroughMemory) {
  // Memory at 0x1000: the version's string header, then the module information's, then the strings.
  const std::string modinfo = START + "path\tp\nmod\tm\tv1.0.0\th1:x\n" + END;
  // Writes in place in little-endian order, so the string must already reach past at + 7.
  const auto put64 = [](std::string& bytes, size_t at, uint64_t value) {
    for (size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  // Room for two string headers of 16 bytes, each a data address and a length. The text appended
  // later starts at 0x1000 + 32 = 0x1020, and the module information 7 bytes on, at 0x1027.
  std::string memory(32, '\0');
  put64(memory, 0, 0x1020);
  put64(memory, 8, 7);
  put64(memory, 16, 0x1027);
  put64(memory, 24, modinfo.size());
  memory += "go1.15x" + modinfo;
  std::string section = header(8, 0);
  // The section's pointers lead to the string headers, not to the text, so the decoder takes two
  // steps for each string.
  put64(section, 16, 0x1000);
  put64(section, 24, 0x1010);
  // Turns an address into an offset into memory by subtracting the base 0x1000. It holds a
  // reference, so memory must be complete and stay alive while the reader is used.
  const AddressReader reader = [&memory](uint64_t address, uint64_t size) -> std::optional<Bytes> {
    return ByteReader(bytes_of(memory), false).bytes(address - 0x1000, size);
  };
  GoBuildInfo info = decode_go_buildinfo(bytes_of(section), reader);
  // The streamed part is evaluated only when the check fails, which is when error holds a value.
  EXPECT_FALSE(info.error) << *info.error;
  EXPECT_EQ(info.version, "go1.15x");
  EXPECT_EQ(info.main_package, "p");
  ASSERT_TRUE(info.main_module);
  EXPECT_EQ(info.main_module->module.sum, "h1:x");
  // The same pointers with nothing mapped behind them.
  info = decode_go_buildinfo(bytes_of(section), NO_MEMORY);
  // The first read already fails, so the message names the string header's address 0x1000 and not
  // the text's 0x1020.
  EXPECT_EQ(info.error, "the version string at 0x1000 is not in the file");
}

// Each section breaks one rule of the format, and the exact message shows which check stopped the
// decoder. Line numbers in the messages count from 1 within the module information.
TEST(GoBuildInfoDecode, HostileSectionsEndInAnError) {
  struct Case {
    std::string name;
    std::string section;
    std::string error;
  };
  // Nine ff bytes supply 63 bits and the last byte carries more than fit in 64. The length is far
  // beyond the section's end.
  std::string long_version = header(8, GO_BUILDINFO_INLINE) + "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f";
  const std::vector<Case> cases = {
      {"header cut", header(8, 2).substr(0, 20), "the header runs past the end of the section (20 bytes)"},
      {"pointer size", header(3, 0), "pointer size 3 is neither 4 nor 8"},
      {"old form pointing at nothing", header(4, 0), "the version string at 0x0 is not in the file"},
      {"version too long", long_version, "the version string runs past the end of the section"},
      {"varint never ends", header(8, 2) + std::string(20, '\x80'), "the version string runs past the end of the section"},
      {"modinfo cut", inline_section("go1.21", "path\tx\n").substr(0, 60),
       "the module information runs past the end of the section"},
      {"mod with one field", inline_section("go1.21", "mod\tonly\n"),
       "module information line 1: a mod line needs a path, a version and at most a sum"},
      {"two replacements", inline_section("go1.21", "mod\ta\tv1\n=>\tb\tv2\n=>\tc\tv3\n"),
       "module information line 3: a => line replaces no module"},
      {"build without value", inline_section("go1.21", "build\tCGO_ENABLED\n"),
       "module information line 1: a build line needs key=value"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const GoBuildInfo info = decode_go_buildinfo(bytes_of(test.section), NO_MEMORY);
    // A decode without an error compares as "none", so the failure shows a readable difference.
    EXPECT_EQ(info.error.value_or("none"), test.error);
  }
}

TEST(GoBuildInfoDecode, ModuleInformationWithoutSentinelsIsEmpty) {
  std::string section = inline_section("go1.21", "path\tx\n");
  // Drop the line feed before the closing sentinel.
  section.replace(section.size() - 17, 1, "x");
  const GoBuildInfo info = decode_go_buildinfo(bytes_of(section), NO_MEMORY);
  // The module information is dropped without an error and the version read before it is kept.
  EXPECT_FALSE(info.error);
  EXPECT_EQ(info.version, "go1.21");
  EXPECT_EQ(info.modinfo, "");
  EXPECT_EQ(info.main_package, "");
}

// The structure is filled by hand to test the text output without the decoder.
TEST(GoBuildInfoText, NamesFromTheFileStayOnTheirLineAndInTheirColumn) {
  GoBuildInfo info;
  info.pointer_size = 8;
  info.flags = GO_BUILDINFO_INLINE;
  info.version = "go1.21\nX";
  info.main_module = GoModule{{"a b", "v1", ""}, GoModuleVersion{"c", "v2", "h1:y"}};
  info.error = "stopped";
  StringSink human;
  append_go_buildinfo(human, info, true);
  // A line feed inside the version is written as \x0a, so it cannot start a line of its own.
  EXPECT_NE(human.out().find("Go version:     go1.21\\x0aX\n"), std::string::npos) << human.out();
  // The single line shows the path with its space as it is. The module table below puts quotes
  // around it, because spaces separate the columns there.
  EXPECT_NE(human.out().find("Main module:    a b v1 => c v2\n"), std::string::npos) << human.out();
  EXPECT_TRUE(human.out().ends_with("Build settings: none\nerror: stopped\n")) << human.out();
  StringSink modules;
  append_go_modules(modules, info);
  // The quotes count toward the width, so "a b" with its 5 characters sets the path column. An
  // empty sum shows as a dash, and the error follows the rows that were read.
  EXPECT_EQ(modules.out(),
            "Kind  Path   Version  Sum\n"
            "mod   \"a b\"  v1       -\n"
            "=>    c      v2       h1:y\n"
            "error: stopped");
}

}  // namespace
}  // namespace tessel
