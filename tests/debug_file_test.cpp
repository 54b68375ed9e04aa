/*
 * Tests how separate debug files are located, verified and used. The first tests check the parts
 * alone: the ordered candidate paths, the search that takes the first file passing a check, and
 * the reading of debug links, build IDs and Mach-O UUIDs. The DebugFileEntries tests then plan
 * whole files with plan_bytes and read the resulting `debug_file` entries and listings. They put
 * files in place or remove them between plans, so each lookup must see the disk as it is at that
 * moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/plan_options.hpp"
#include "debugfile/debug_file.hpp"
#include "elf/read/debug_links.hpp"
#include "macho/read/file_uuids.hpp"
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

// The parent directories are made first because opening a stream does not create them. The stream
// is a temporary, so the file is closed and complete when the function returns.
void write_file(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

TEST(DebugFileCandidates, FollowTheOrderDebuggersLookIn) {
  // Directories given by the user come before the built-in one, and the candidate lists below keep
  // that order.
  const Paths directories = debug_directories({"/opt/debug"});
  EXPECT_EQ(directories, (Paths{"/opt/debug", "/usr/lib/debug"}));
  // Beside the file first, then its .debug directory, then each debug directory with the full
  // directory of the file repeated below it.
  EXPECT_EQ(debuglink_candidates("/usr/bin/prog", "prog.debug", directories),
            (Paths{"/usr/bin/prog.debug", "/usr/bin/.debug/prog.debug", "/opt/debug/usr/bin/prog.debug",
                   "/usr/lib/debug/usr/bin/prog.debug"}));
  // The `..` is resolved before the candidates are formed, and the slash at the end of "/d/" is
  // not doubled.
  EXPECT_EQ(debuglink_candidates("/usr/lib/../bin/prog", "p", {"/d/"}),
            (Paths{"/usr/bin/p", "/usr/bin/.debug/p", "/d/usr/bin/p"}));
  // A relative path is taken from the current directory.
  EXPECT_EQ(debuglink_candidates("prog", "p", {})[0], (fs::current_path() / "p").string());
  // The name is read from the file. One with directories in it would lead out of the places
  // searched, so it gives no candidates, and neither does an empty one.
  EXPECT_TRUE(debuglink_candidates("/usr/bin/prog", "../../etc/passwd", directories).empty());
  EXPECT_TRUE(debuglink_candidates("/usr/bin/prog", "", directories).empty());
  const std::vector<uint8_t> id = {0xab, 0xcd, 0xef, 0x01};
  // The first byte of the ID names the directory and the others the file: ab, then cdef01.
  EXPECT_EQ(build_id_candidates(id, directories),
            (Paths{"/opt/debug/.build-id/ab/cdef01.debug", "/usr/lib/debug/.build-id/ab/cdef01.debug"}));
  // One byte would leave nothing for the file name.
  EXPECT_TRUE(build_id_candidates(Bytes(id.data(), 1), directories).empty());
  // Under a debug directory the bundle is looked for by its name alone, unlike a debug link, which
  // repeats the directory of the program.
  EXPECT_EQ(dsym_candidates("/Applications/X.app/Contents/MacOS/X", directories),
            (Paths{"/Applications/X.app/Contents/MacOS/X.dSYM/Contents/Resources/DWARF/X",
                   "/opt/debug/X.dSYM/Contents/Resources/DWARF/X", "/usr/lib/debug/X.dSYM/Contents/Resources/DWARF/X"}));
}

TEST(DebugFileSearch, TakesTheFirstFileWhoseCrcMatchesAndNamesTheOthers) {
  ScratchDir scratch;
  const std::string wrong = scratch.path() + "/a/x.debug";
  const std::string right = scratch.path() + "/b/x.debug";
  write_file(wrong, "other");
  write_file(right, "123456789");
  // A directory that bears the name of a debug file. It must be passed over without being reported
  // as a mismatch, which the count of one below confirms.
  fs::create_directories(scratch.path() + "/c/x.debug");
  const Paths candidates = {scratch.path() + "/none", scratch.path() + "/c/x.debug", wrong, right};
  EXPECT_EQ(file_crc32(right), 0xcbf43926u);  // the CRC-32 check value
  EXPECT_FALSE(file_crc32(scratch.path() + "/none").has_value());

  const DebugFileSearch by_crc = find_debug_file(candidates, crc32_check(0xcbf43926u));
  EXPECT_EQ(by_crc.found, right);
  ASSERT_EQ(by_crc.mismatches.size(), 1u);
  EXPECT_EQ(by_crc.mismatches[0], wrong + ": its CRC-32 is " + hex(*file_crc32(wrong)) + ", not 0xcbf43926");
  // Without a check the first file that exists is taken, here the one whose CRC-32 is wrong.
  EXPECT_EQ(find_debug_file(candidates).found, wrong);
  EXPECT_FALSE(find_debug_file({right}, crc32_check(1)).found.has_value());
  // Offset 2 and length 3 of "123456789" are the characters 3, 4 and 5.
  EXPECT_EQ(read_file_range(right, 2, 3), (std::vector<uint8_t>{'3', '4', '5'}));
  // An empty range at the very end, offset 9 of 9 bytes, is still inside the file and gives no
  // bytes rather than a failure.
  EXPECT_EQ(read_file_range(right, 9, 0), std::vector<uint8_t>{});
  EXPECT_FALSE(read_file_range(right, 8, 2).has_value());
  // Offset plus length would wrap around to 1 and seem to lie inside the file, so the bounds must
  // be tested without that sum.
  EXPECT_FALSE(read_file_range(right, UINT64_MAX, 2).has_value());

  // The second argument says where was looked and appears only when nothing was found.
  EXPECT_EQ(debug_file_text(by_crc, "nowhere"),
            "found:      " + right + "\nmismatch:   " + by_crc.mismatches[0] + "\n");
  EXPECT_EQ(debug_file_text(DebugFileSearch{}, "under /usr/lib/debug"), "found:      no, looked under /usr/lib/debug\n");
}

TEST(DebugLinks, NameCrcAndBuildIdAreReadInsideTheirBytes) {
  // The name and its zero take 6 bytes and are padded to 8, where the CRC-32 starts. Read as
  // little endian its bytes give 0x78563412.
  const std::vector<uint8_t> link = {'a', '.', 'd', 'b', 'g', 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
  Result<ElfDebugLink> little = parse_debuglink(ByteReader(link, false));
  ASSERT_TRUE(little.ok());
  EXPECT_EQ(std::string(little->name.begin(), little->name.end()), "a.dbg");
  EXPECT_EQ(little->crc, 0x78563412u);
  EXPECT_EQ(parse_debuglink(ByteReader(link, true))->crc, 0x12345678u);
  const std::vector<uint8_t> no_end = {'a', 'b'};
  EXPECT_EQ(parse_debuglink(ByteReader(no_end, false)).error().message, "The debug link's file name has no end");
  // The name and its zero fill 4 bytes, so no padding follows and the CRC-32 has only 3 of its 4
  // bytes.
  const std::vector<uint8_t> short_crc = {'a', 'b', 'c', 0, 1, 2};
  EXPECT_EQ(parse_debuglink(ByteReader(short_crc, false)).error().message,
            "The debug link's CRC-32 is past the end of the section");

  // An ABI-tag note, then the build ID: namesz 4, descsz, type, "GNU\0", desc.
  const std::vector<uint8_t> notes = {4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 'G', 'N', 'U', 0, 0, 0, 0, 0,
                                      4, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0, 0xaa, 0xbb, 0xcc, 0};
  // The first note has the same owner name but another type and must be stepped over. The ID is 3
  // bytes long, so the zero that pads it to 4 is not part of it.
  std::optional<Bytes> id = build_id_note(ByteReader(notes, false), 4);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(std::vector<uint8_t>(id->begin(), id->end()), (std::vector<uint8_t>{0xaa, 0xbb, 0xcc}));
  // The first 20 bytes are exactly the first note: 12 of header, 4 of name and 4 of contents.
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
  // Plans the file anew on each call, so the text reflects the debug files on disk at that moment.
  const auto debug_file_text_of = [&](const PlanOptions& options) {
    const Node root = plan_bytes(bytes, "debuglink_exe", options);
    return contents_of(child_at(root, {"02 Section Headers", "07 .gnu_debuglink", "debug_file"}));
  };
  PlanOptions options;
  // The contents come from `bytes`; the path only tells the planner where to look for a debug
  // file.
  options.file_path = exe;
  const std::string header = "debug link: debuglink_exe.debug\ncrc:        0xac3e551b\n";
  EXPECT_EQ(debug_file_text_of(options),
            header + "found:      no, looked beside the file, in its .debug directory and under "
                     "/usr/lib/debug/<the file's directory>\n");
  const std::string in_debug = scratch.path() + "/bin/.debug/debuglink_exe.debug";
  fs::create_directories(scratch.path() + "/bin/.debug");
  fs::copy_file(fixture_path("elf/debug/debuglink_exe.debug"), in_debug);
  EXPECT_EQ(debug_file_text_of(options), header + "found:      " + in_debug + "\n");
  // The listing of the stripped file has the debug file's source lines; without the
  // debug file there, none.
  const auto listing_of = [&](const PlanOptions& planned) {
    return contents_of(child_at(plan_bytes(bytes, "debuglink_exe", planned), {"02 Section Headers", "04 .text", "disasm.s"}));
  };
  EXPECT_NE(listing_of(options).find("\n; /work/main/fixtures/elf/freestanding.c:4:34 (add)\n"), std::string::npos)
      << listing_of(options);
  // With the file gone the same options must give a listing without source lines, which shows that
  // those above came from the debug file.
  fs::remove(in_debug);
  EXPECT_EQ(listing_of(options).find("\n; "), std::string::npos);
  // The scratch path appears twice because the debug directory repeats the full directory of the
  // program below itself.
  const std::string elsewhere = scratch.path() + "/debug" + scratch.path() + "/bin/debuglink_exe.debug";
  fs::create_directories(fs::path(elsewhere).parent_path());
  fs::copy_file(fixture_path("elf/debug/debuglink_exe.debug"), elsewhere);
  options.debug_directories = {scratch.path() + "/debug"};
  EXPECT_EQ(debug_file_text_of(options), header + "found:      " + elsewhere + "\n");

  // The link is not the only section with such an entry: the build ID note has one too. Only its
  // label is compared, which is 12 characters long.
  EXPECT_EQ(contents_of(child_at(plan_bytes(bytes, "debuglink_exe", options),
                                 {"02 Section Headers", "01 .note.gnu.build-id", "debug_file"}))
                .substr(0, 12),
            "build ID:   ");
  // Without a path there is no place to search, so the entry is absent rather than saying that
  // nothing was found.
  const Node without_path = plan_bytes(bytes, "debuglink_exe", PlanOptions{});
  for (const Node& child : testing::children_of(child_at(without_path, {"02 Section Headers", "07 .gnu_debuglink"}))) {
    EXPECT_NE(child.name, "debug_file");
  }
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// A thin Mach-O header (64-bit when `is64`) in either byte order with the commands given
// as (cmd, payload) pairs.
std::vector<uint8_t> thin_macho(bool is64, bool big_endian, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& commands) {
  std::vector<uint8_t> out;
  const auto put32 = [&](uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (big_endian ? (3 - i) * 8 : i * 8)));
  };
  uint32_t size = 0;
  // The header gives the total size of the commands, each of them 8 bytes for its number and size
  // plus its payload.
  for (const auto& command : commands) size += 8 + static_cast<uint32_t>(command.second.size());
  // The magic is written in the chosen byte order like the other fields, and that is how a reader
  // can tell the order.
  put32(is64 ? 0xfeedfacf : 0xfeedface);
  put32(7);
  put32(3);
  put32(2);
  put32(static_cast<uint32_t>(commands.size()));
  put32(size);
  put32(0);
  // The 64-bit header has one more word, which makes 32 bytes instead of 28. The case with a
  // zeroed size below counts on the 32.
  if (is64) put32(0);
  for (const auto& [cmd, payload] : commands) {
    put32(cmd);
    put32(8 + static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
  }
  return out;
}

// The reader refers to the vector and does not copy it, so the vector must outlive it.
FileRangeReader reader_of(const std::vector<uint8_t>& file) {
  return [&file](uint64_t offset, uint64_t size) -> std::optional<std::vector<uint8_t>> {
    // The offset is tested first, so the subtraction cannot wrap, and a huge size cannot overflow
    // a sum. A range that does not fit gives nothing rather than a shorter piece.
    if (offset > file.size() || size > file.size() - offset) return std::nullopt;
    return std::vector<uint8_t>(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset + size));
  };
}

TEST(MachoFileUuids, ThinAndUniversalFilesGiveTheUuidsOfTheirCommands) {
  const std::vector<uint8_t> a(16, 0xaa), b(16, 0xbb), other(8, 0);
  const MachoUuid uuid_a = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
  MachoUuid uuid_b;
  uuid_b.fill(0xbb);
  // Another command comes first, so the UUID is found only by stepping over it with its size.
  const std::vector<uint8_t> thin = thin_macho(true, false, {{0x2, other}, {0x1b, a}});
  const std::vector<uint8_t> thin_be = thin_macho(false, true, {{0x1b, b}});
  // The header of a universal file is big endian even when its slices are not. This one announces
  // two architectures.
  std::vector<uint8_t> universal = {0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 2};
  // An entry is five 32-bit fields, with the offset and the size of the slice third and fourth.
  const auto arch = [&](uint32_t offset, uint32_t size) {
    for (uint32_t field : {7u, 3u, offset, size, 12u}) {
      for (int i = 3; i >= 0; --i) universal.push_back(static_cast<uint8_t>(field >> (i * 8)));
    }
  };
  arch(4096, static_cast<uint32_t>(thin.size()));
  arch(8192, static_cast<uint32_t>(thin_be.size()));
  // Filled with zeros up to 4096 so that the first slice starts at the offset its entry gives; the
  // same is done for the second at 8192.
  universal.resize(4096);
  universal.insert(universal.end(), thin.begin(), thin.end());
  universal.resize(8192);
  universal.insert(universal.end(), thin_be.begin(), thin_be.end());
  std::vector<uint8_t> cut = thin;
  // The last 4 bytes of the UUID are gone, so its command reaches past the end. No UUID is given
  // rather than a partial one.
  cut.resize(thin.size() - 4);
  std::vector<uint8_t> zero_size = thin_macho(true, false, {{0x1b, a}});
  // The command's size field starts 4 bytes after the 32-byte header. The size was 24, so clearing
  // its low byte makes it 0, and a reader that moved on by it would never advance.
  zero_size[32 + 4] = 0;
  // It claims 4294967295 architectures and holds not a single entry, so the count must not be
  // relied on for reading or allocating.
  std::vector<uint8_t> too_many_archs = {0xca, 0xfe, 0xba, 0xbe, 0xff, 0xff, 0xff, 0xff};
  const struct {
    std::string what;
    std::vector<uint8_t> file;
    std::vector<MachoUuid> uuids;
  } cases[] = {
      {"thin, 64-bit little endian", thin, {uuid_a}},
      {"thin, 32-bit big endian", thin_be, {uuid_b}},
      {"universal, a slice each", universal, {uuid_a, uuid_b}},
      {"commands past the end", cut, {}},
      {"a command of size 0", zero_size, {}},
      {"more architectures than the file holds", too_many_archs, {}},
      {"not Mach-O", std::vector<uint8_t>(64, 0x7f), {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(macho_file_uuids(reader_of(c.file)), c.uuids) << c.what;
}

// A dSYM's DWARF file carries the UUID of its binary; the fixture's serves as both here.
TEST(DebugFileEntries, ADsymBesideAMachoFileIsFoundByItsUuid) {
  ScratchDir scratch;
  const std::string binary = scratch.path() + "/prog";
  const std::string dwarf = scratch.path() + "/prog.dSYM/Contents/Resources/DWARF/prog";
  fs::copy_file(fixture_path("macho/dsym_x86_64"), binary);
  const std::vector<uint8_t> bytes = read_fixture("macho/dsym_x86_64");
  PlanOptions options;
  options.file_path = binary;
  // Plans again on each call, since the bundle appears and changes between the checks.
  const auto debug_file_of = [&] {
    const Node root = plan_bytes(bytes, "prog", options);
    for (const Node& command : testing::children_of(child_at(root, {"01 LoadCommands"}))) {
      if (command.name.ends_with("LC_UUID")) return contents_of(child_at(command, {"debug_file"}));
    }
    // Returned instead of a text so that the checks fail with a readable message if the command is
    // missing.
    return std::string("no LC_UUID");
  };
  EXPECT_TRUE(debug_file_of().find("found:      no, looked for prog.dSYM beside the file and under /usr/lib/debug\n") !=
              std::string::npos)
      << debug_file_of();
  // The bundle is made only now, because the check above needs it to be absent.
  fs::create_directories(fs::path(dwarf).parent_path());
  fs::copy_file(fixture_path("macho/dsym_x86_64"), dwarf);
  EXPECT_TRUE(debug_file_of().ends_with("found:      " + dwarf + "\n")) << debug_file_of();
  // A stale dSYM: another UUID.
  std::vector<uint8_t> stale = bytes;
  const std::vector<MachoUuid> uuids = macho_file_uuids(reader_of(bytes));
  ASSERT_EQ(uuids.size(), 1u);
  // The UUID is found by its bytes, so the test does not depend on where the fixture keeps it.
  // Changing one byte in the copy is enough: the binary in `bytes` keeps the old UUID.
  const auto at = std::search(stale.begin(), stale.end(), uuids[0].begin(), uuids[0].end());
  ASSERT_NE(at, stale.end());
  *at ^= 0xff;
  // This overwrites the matching file at the same path, so the search meets it in the same place
  // and must now report it as a mismatch.
  std::ofstream(dwarf, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(stale.data()),
                                                                  static_cast<std::streamsize>(stale.size()));
  EXPECT_TRUE(debug_file_of().find("mismatch:   " + dwarf + ": its UUID is ") != std::string::npos) << debug_file_of();
}

// A program's listing takes its source lines from the dSYM bundle beside it.
TEST(DebugFileEntries, AProgramListsTheSourceLinesOfItsDsym) {
  ScratchDir scratch;
  const std::string binary = scratch.path() + "/prog";
  fs::copy_file(fixture_path("macho/dsym_pair_x86_64"), binary);
  const std::vector<uint8_t> bytes = read_fixture("macho/dsym_pair_x86_64");
  PlanOptions options;
  options.file_path = binary;
  const auto listing = [&] {
    const Node root = plan_bytes(bytes, "prog", options);
    return contents_of(child_at(root, {"02 Segments", "1 __TEXT", "0 __text", "__text.s"}));
  };
  // The program alone gives no source lines, so those found after the bundle is copied in can only
  // come from the bundle.
  EXPECT_EQ(listing().find("\n; "), std::string::npos) << listing();
  const std::string dwarf = scratch.path() + "/prog.dSYM/Contents/Resources/DWARF/prog";
  fs::create_directories(fs::path(dwarf).parent_path());
  // The binary and its debug file are two different fixtures here, unlike in the test above.
  fs::copy_file(fixture_path("macho/dsym/dsym_pair_x86_64"), dwarf);
  EXPECT_NE(listing().find("\n; ./debug_sample.c:"), std::string::npos) << listing();
}

}  // namespace
}  // namespace tessel
