// What a file was built from: the producers its summary collects (.comment, packaging
// notes, LC_BUILD_VERSION, Go and Rust), the Rust dependency list of cargo auditable
// (crafted sections, checked against a rustc-built program by hand) and the JSON reader
// under it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "planner/planner.hpp"
#include "provenance/provenance_text.hpp"
#include "rust/read/dep_list.hpp"
#include "rust/read/json.hpp"
#include "summary_test_support.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::contents_of;
using testing::fixture_path;
using testing::read_fixture;
using testing::read_text;
using testing::run_tessel;
using testing::ScratchDir;

// Each row gives a fixture, the names leading from the root to an entry, and the text expected
// there. A dependency list that goes wrong keeps the packages decoded before the fault:
// dep_list_bad_index shows packages 0 to 2 and then the error for package 3, while a cut stream or
// bad JSON leaves only the heading row. Dependencies are stored as package indexes but printed as
// name@version.
const std::vector<testing::PlannedText> FIXTURE_TEXTS = {
    {"rust/dep_list_deps", {"summary", "provenance"},
     ".comment          Linker: Debian LLD 14.0.6\n"
     ".comment          rustc version 1.95.0 (59807616e 2026-04-14)\n"
     ".note.package     {\"type\":\"rpm\",\"name\":\"myapp\",\"version\":\"0.1.0-1.fc39\",\"architecture\":\"x86_64\","
     "\"osCpe\":\"cpe:/o:fedoraproject:fedora:39\"}\n"
     "Rust packages     4 packages, root myapp 0.1.0"},
    {"rust/dep_list_deps", {"summary", "rust_dependencies"},
     "Name    Version  Source     Kind     Root  Dependencies\n"
     "adler   1.0.2    crates.io  runtime  -     -\n"
     "cc      1.0.83   crates.io  build    -     -\n"
     "helper  0.3.0    git        runtime  -     -\n"
     "myapp   0.1.0    local      runtime  root  adler@1.0.2,cc@1.0.83,helper@0.3.0"},
    {"rust/dep_list_bad_index", {"summary", "rust_dependencies"},
     "Name    Version  Source     Kind     Root  Dependencies\n"
     "adler   1.0.2    crates.io  runtime  -     -\n"
     "cc      1.0.83   crates.io  build    -     -\n"
     "helper  0.3.0    git        runtime  -     -\n"
     "error: package 3: a dependency is not the index of a package"},
    {"rust/dep_list_cut", {"summary", "rust_dependencies"},
     "Name  Version  Source  Kind  Root  Dependencies\nerror: the zlib stream is cut short"},
    {"rust/dep_list_bad_json", {"summary", "rust_dependencies"},
     "Name  Version  Source  Kind  Root  Dependencies\nerror: JSON: no '}' after an object member at offset 274"},
    {"elf/x86_64_pie", {"summary", "provenance"}, ".comment          GCC: (Debian 12.2.0-14+deb12u1) 12.2.0"},
    {"macho/exe_arm64", {"summary", "provenance"},
     "LC_BUILD_VERSION  platform MACOS minos 11.0 sdk 11.0\n"
     "LC_BUILD_VERSION  tool LD 14.0.6"},
    // DW_AT_producer from the compile units of programs and dSYM companions (llvm-dwarfdump agrees).
    {"elf/debug/debuglink_exe.debug", {"summary", "provenance"},
     ".comment          Linker: Debian LLD 14.0.6\n"
     ".comment          Debian clang version 14.0.6\n"
     "DW_AT_producer    Debian clang version 14.0.6"},
    {"macho/dsym_x86_64", {"summary", "provenance"},
     "LC_BUILD_VERSION  platform MACOS minos 11.0 sdk 11.0\n"
     "DW_AT_producer    Debian clang version 14.0.6"},
    {"go/buildinfo_inline", {"summary", "provenance"},
     ".comment          Linker: Debian LLD 14.0.6\n"
     "Go build info     go1.21.4, example.org/tool v1.4.0, 2 dependencies"},
};

TEST(ProvenanceFixtures, SummaryTextsCollectEveryProducer) {
  testing::expect_planned_texts(FIXTURE_TEXTS);
}

// An index line is a key, a tab and the file's path relative to the input directory. Lines are
// sorted by their bytes, and a key found in several files gets one line for each, as the linker's
// does under producers.
TEST(ProvenanceIndex, ModulesProducersAndPackagesAcrossADirectory) {
  ScratchDir dir;
  const std::string input = dir.path() + "/in";
  std::filesystem::create_directories(input + "/go");
  std::filesystem::copy_file(fixture_path("go/buildinfo_inline"), input + "/go/tool");
  std::filesystem::copy_file(fixture_path("go/buildinfo_pointers"), input + "/go/old");
  std::filesystem::copy_file(fixture_path("rust/dep_list_deps"), input + "/myapp");
  // The command runs in the scratch directory, which is what makes the relative names "in" and
  // "out" resolve there. The index files read below exist only if it succeeds, hence the ASSERT.
  ASSERT_EQ(run_tessel("in -o out", dir.path()).status, 0);
  EXPECT_EQ(read_text(dir.path() + "/out/index/modules"),
            "adler@1.0.2\tmyapp\n"
            "cc@1.0.83\tmyapp\n"
            "example.org/old@(devel)\tgo/old\n"
            "example.org/tool@v1.4.0\tgo/tool\n"
            "github.com/pkg/errors@v0.9.1\tgo/old\n"
            "golang.org/x/net@v0.15.0\tgo/tool\n"
            "golang.org/x/text@v0.13.0\tgo/tool\n"
            "helper@0.3.0\tmyapp\n"
            "myapp@0.1.0\tmyapp\n");
  // This version comes from the packaging note and carries the release part, 0.1.0-1.fc39, while
  // the modules index takes 0.1.0 for the same file from its Rust dependency list.
  EXPECT_EQ(read_text(dir.path() + "/out/index/packages"), "myapp@0.1.0-1.fc39\tmyapp\n");
  EXPECT_EQ(read_text(dir.path() + "/out/index/producers"),
            "Debian clang version 14.0.6\tgo/old\n"
            "Linker: Debian LLD 14.0.6\tgo/old\n"
            "Linker: Debian LLD 14.0.6\tgo/tool\n"
            "Linker: Debian LLD 14.0.6\tmyapp\n"
            "go1.16.15\tgo/old\n"
            "go1.21.4\tgo/tool\n"
            "rustc version 1.95.0 (59807616e 2026-04-14)\tmyapp\n");
}

// A control byte inside a producer is written as a backslash escape, newline as \x0a and 0x7f as
// \x7f, so one record cannot spread over two lines. The text also shows the singular "dependency"
// for a count of one, and no newline after the last line.
TEST(ProvenanceText, ProducerWordsStayOnOneLine) {
  ProvenanceRecords records;
  records.producers.push_back({".comment", "clang\nversion\x7f"});
  auto go = std::make_shared<GoBuildInfo>();
  go->version = "go1.22.0";
  go->dependencies.resize(1);
  records.go_buildinfo = go;
  // A list that is present but has no packages still gets its line, with a count of 0 and no root
  // named.
  records.rust_dependencies = std::make_shared<const RustDependencyList>();
  ASSERT_TRUE(has_provenance(records));
  StringSink sink;
  append_provenance(sink, records);
  EXPECT_EQ(sink.out(),
            ".comment          clang\\x0aversion\\x7f\n"
            "Go build info     go1.22.0, 1 dependency\n"
            "Rust packages     0 packages");
  EXPECT_FALSE(has_provenance(ProvenanceRecords{}));
}

std::string deflated(const std::string& text) {
  // compress2 reads size as the room available and overwrites it with the length produced.
  // compressBound gives the worst case for that room, and the later resize drops the unused tail,
  // which would otherwise follow the stream as stray zeros.
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  // EXPECT is needed here because ASSERT returns without a value, which a function returning a
  // string does not allow.
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                      text.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// Compresses the JSON as a section would hold it and decodes it again. The section dies on return,
// so the list must not point into it.
RustDependencyList decoded(const std::string& json) {
  const std::string section = deflated(json);
  return decode_rust_dep_list(Bytes(reinterpret_cast<const uint8_t*>(section.data()), section.size()));
}

TEST(RustDependencyList, FieldsTakeTheirDefaultsAndOtherSources) {
  const RustDependencyList list = decoded(
      R"({"format":1,"packages":[{"name":"a","version":"1.0.0"},)"
      R"({"name":"b","version":"2.0.0","source":{"other":"my-registry"},"kind":"build","root":false,"dependencies":[0]}]})");
  // The streamed operand is evaluated only when the assertion fails, so the error is dereferenced
  // only when there is one.
  ASSERT_FALSE(list.error) << *list.error;
  ASSERT_EQ(list.packages.size(), 2u);
  EXPECT_EQ(list.packages[0].source, "");
  EXPECT_EQ(list.packages[0].kind, "runtime");
  EXPECT_EQ(list.packages[1].source, "my-registry");
  EXPECT_EQ(list.packages[1].kind, "build");
  // The braces make a vector holding the single index 0, which refers to package "a"; parentheses
  // would make an empty vector.
  EXPECT_EQ(list.packages[1].dependencies, std::vector<uint64_t>{0});
}

TEST(RustDependencyList, ListsThatAreNotOneEndInAnError) {
  struct Case {
    std::string json;
    std::string error;
  };
  // A "packages" member of the wrong type gives the same error as a missing one. Later errors name
  // the package by its position from 0, and an index has to be a whole number that is not
  // negative, so both -1 and 1.5 are turned down.
  const std::vector<Case> cases = {
      {R"({"pkgs":[]})", "the list has no \"packages\" array"},
      {R"({"packages":{}})", "the list has no \"packages\" array"},
      {R"({"packages":[{"name":"a"}]})", "package 0: it has no name or version"},
      {R"({"packages":[{"name":"a","version":"1","dependencies":7}]})", "package 0: its dependencies are not a list"},
      {R"({"packages":[{"name":"a","version":"1","dependencies":[-1]}]})",
       "package 0: a dependency is not the index of a package"},
      {R"({"packages":[{"name":"a","version":"1","dependencies":[1.5]}]})",
       "package 0: a dependency is not the index of a package"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.json);
    // A list that decodes without error compares as "none", so the case fails with a readable
    // difference instead of reading an empty optional.
    EXPECT_EQ(decoded(test.json).error.value_or("none"), test.error);
  }
  // This text skips deflated() on purpose. Its first byte, '{' (0x7b), has 0xb in the low four
  // bits where a zlib header needs 8, so decompression fails before any JSON is read.
  const std::string not_zlib = "{\"packages\":[]}";
  EXPECT_EQ(decode_rust_dep_list(Bytes(reinterpret_cast<const uint8_t*>(not_zlib.data()), not_zlib.size())).error,
            "the zlib stream is corrupt");
}

TEST(RustDependencyList, DecompressionStopsAtItsBound) {
  // One byte over the bound is enough. Spaces alone hold no JSON value, so getting the size error
  // rather than a JSON one shows that decompression stopped before parsing.
  const RustDependencyList list = decoded(std::string(RUST_DEP_LIST_MAX_JSON + 1, ' '));
  EXPECT_EQ(list.error, "the list decompresses to more than 67108864 bytes");
}

TEST(Json, ValuesEscapesAndErrors) {
  Result<JsonValue> value = parse_json(R"( {"a": [1, -2.5e3, true, false, null], "s": "\u00e9\ud83d\ude00\n\"\\"} )");
  ASSERT_TRUE(value.ok()) << value.error().message;
  const JsonArray& items = *value->member("a")->array();
  ASSERT_EQ(items.size(), 5u);
  // A number keeps its spelling from the input, so the exponent form is compared as text and no
  // rounding comes into it.
  EXPECT_EQ(items[1].number()->text, "-2.5e3");
  EXPECT_TRUE(*items[2].boolean());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(items[4].value));
  EXPECT_EQ(*value->member("s")->string(), "\xc3\xa9\xf0\x9f\x98\x80\n\"\\");
  EXPECT_EQ(value->member("missing"), nullptr);

  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "JSON: the text ends where a value should be at offset 0"},
      {"[1,", "JSON: the text ends where a value should be at offset 3"},
      {"[1 2]", "JSON: no ']' after an array item at offset 3"},
      {"{\"a\" 1}", "JSON: no ':' after a member name at offset 5"},
      {"{1:2}", "JSON: no member name at offset 1"},
      {"\"abc", "JSON: a string without its closing quote at offset 4"},
      {"\"\\u12\"", "JSON: a bad \\u escape at offset 3"},
      {"\"\\ud83d\\u0041\"", "JSON: a bad surrogate pair at offset 13"},
      {"nul", "JSON: no value at offset 0"},
      {"1 2", "JSON: text after the value at offset 2"},
      {std::string(65, '[') + std::string(65, ']'), "JSON: values nested too deep at offset 64"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    Result<JsonValue> parsed = parse_json(test.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, test.error);
  }
  // Exactly 64 levels still parse, which together with the 65-level case above fixes the limit
  // from both sides.
  EXPECT_TRUE(parse_json(std::string(64, '[') + std::string(64, ']')).ok());
}

}  // namespace
}  // namespace tessel
