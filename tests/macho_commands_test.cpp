// The load command kinds that describe the file: each one's fields in the plain list,
// the data of those that point at some, and damaged or hostile commands.
#include "macho/text/command_fields_text.hpp"
#include "macho/read/optimization_hints.hpp"
#include "macho/text/optimization_hints_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "macho_test_support.hpp"
#include "macho/read/constants.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::child_names;
using testing::contents_of;
using testing::mount_thin;
using testing::MountedMacho;
using Names = std::vector<std::string>;

const std::string ERROR_FILE(ERROR_FILE_NAME);

// Each case compares a whole file, so column widths are checked too: labels are right-aligned to
// the longest label of their command.
TEST(MachoCommands, EveryDefinedKindShowsItsFields) {
  struct Case {
    std::string entry;
    std::string file;
    std::string text;
  };
  // Raw files give versions as plain numbers: 10.13.2 is 0x000a0d02, thus 658690, and SDK 11.0 is
  // 0x000b0000, thus 720896. A cmdsize of 8 cannot hold cmd, cmdsize and the string offset, 4
  // bytes each, so that LC_RPATH shows an error file. The LC_UNIXTHREAD after the two damaged
  // commands must still be listed, so an error must not end the walk over the commands.
  const std::vector<Case> cases = {
      {"02 LC_VERSION_MIN_MACOSX", "human_readable",
       "     cmd LC_VERSION_MIN_MACOSX\n cmdsize 16\n version 10.13.2\n     sdk 11.0\n"},
      {"02 LC_VERSION_MIN_MACOSX", "raw", "     cmd LC_VERSION_MIN_MACOSX\n cmdsize 16\n version 658690\n     sdk 720896\n"},
      {"03 LC_RPATH", "raw", "     cmd LC_RPATH\n cmdsize 48\n    path @executable_path/../Frameworks (offset 12)\n"},
      {"05 LC_SUB_UMBRELLA", "raw",
       "          cmd LC_SUB_UMBRELLA\n      cmdsize 24\n sub_umbrella SubUmbrella (offset 12)\n"},
      {"06 LC_SUB_CLIENT", "raw", "     cmd LC_SUB_CLIENT\n cmdsize 24\n  client Client (offset 12)\n"},
      {"10 LC_THREAD", "human_readable",
       "     cmd LC_THREAD\n cmdsize 32\n  flavor x86_EXCEPTION_STATE64\n   count 4\n"
       "  word 0 0x0000000e\n  word 1 0x00000000\n  word 2 0x00001234\n  word 3 0x00000000\n"},
      {"10 LC_THREAD", "raw", "     cmd LC_THREAD\n cmdsize 32\n  flavor 6\n   count 4\n"
       "  word 0 0x0000000e\n  word 1 0x00000000\n  word 2 0x00001234\n  word 3 0x00000000\n"},
      {"11 LC_LINKER_OPTION", "raw",
       "     cmd LC_LINKER_OPTION\n cmdsize 40\n   count 2\n  string #1 -framework\n  string #2 Foundation\n"},
      {"12 LC_IDENT", "raw", "     cmd LC_IDENT\n cmdsize 32\n  string #1 first ident\n  string #2 second\n"},
      {"13 LC_NOTE", "raw",
       "        cmd LC_NOTE\n    cmdsize 40\n data_owner tessel\n     offset 4112\n       size 8\n"},
      {"14 LC_FILESET_ENTRY", "raw",
       "      cmd LC_FILESET_ENTRY\n  cmdsize 56\n   vmaddr 0xffffff8000100000\n  fileoff 16384\n"
       " entry_id com.example.kext (offset 32)\n reserved 0\n"},
      {"16 LC_PREBOUND_DYLIB", "raw",
       "            cmd LC_PREBOUND_DYLIB\n        cmdsize 48\n           name /usr/lib/libold.dylib (offset 20)\n"
       "       nmodules 3\n linked_modules (offset 44)\n"},
      {"17 LC_TWOLEVEL_HINTS", "raw", "     cmd LC_TWOLEVEL_HINTS\n cmdsize 16\n  offset 4128\n  nhints 2\n"},
      {"19 LC_LOADFVMLIB", "raw",
       "           cmd LC_LOADFVMLIB\n       cmdsize 48\n          name /usr/lib/libfvm_load (offset 20)\n"
       " minor version 3\n   header addr 0x00006000\n"},
      {"20 LC_FVMFILE", "raw",
       "           cmd LC_FVMFILE\n       cmdsize 40\n          name /usr/lib/fvmfile (offset 16)\n"
       "   header addr 0x00007000\n"},
      {"21 LC_SYMSEG", "raw", "     cmd LC_SYMSEG\n cmdsize 16\n  offset 4144\n    size 16\n"},
      {"22 LC_PREPAGE", "raw", "     cmd LC_PREPAGE\n cmdsize 8\n"},
      {"23 LC_PREBIND_CKSUM", "raw", "     cmd LC_PREBIND_CKSUM\n cmdsize 16\n   cksum 305419896\n"},
      {"24 LC_ENCRYPTION_INFO_64", "raw",
       "       cmd LC_ENCRYPTION_INFO_64\n   cmdsize 24\n  cryptoff 2048\n cryptsize 16\n   cryptid 1\n       pad 0\n"},
      {"25 LC_ATOM_INFO", "raw", "      cmd LC_ATOM_INFO\n  cmdsize 16\n  dataoff 4160\n datasize 8\n"},
      // No public definition: still a placeholder.
      {"27 LC_0x60", "raw", "     cmd LC_0x60\n cmdsize 16\n"},
      {"28 LC_RPATH", ERROR_FILE,
       "Cannot read command: Invalid Mach-O command size: LC_RPATH at offset 1216: cmdsize 8 is less than the 12 "
       "bytes of its fixed fields"},
      {"29 LC_RPATH", ERROR_FILE, "Invalid load command string offset"},
      {"30 LC_UNIXTHREAD", "raw",
       "     cmd LC_UNIXTHREAD\n cmdsize 24\n(the last thread state runs past the end of the command)\n"},
  };
  MountedMacho mounted = mount_thin("load_commands");
  const Node& commands = child_at(mounted.root, {"01 LoadCommands"});
  for (const Case& c : cases) EXPECT_EQ(contents_of(child_at(commands, {c.entry, c.file})), c.text) << c.entry;
  const std::string unix_thread = contents_of(child_at(commands, {"09 LC_UNIXTHREAD", "human_readable"}));
  // The 42 words are 21 registers of 64 bits. The values grow by 0x10 per register, so rip, the
  // 17th, is 0x110 and rflags, the 18th, is 0x120; a skipped register would shift them.
  EXPECT_NE(unix_thread.find("  flavor x86_THREAD_STATE64\n   count 42\n     rax 0x0000000000000010\n"),
            std::string::npos);
  EXPECT_NE(unix_thread.find("     rip 0x0000000000000110\n  rflags 0x0000000000000120\n"), std::string::npos);
  // Only the kind without a definition may be reported as unsupported; the damaged LC_RPATH
  // commands are errors of a known kind and must not appear here.
  EXPECT_EQ(mounted.unsupported.items(), (std::set<std::string>{"load command LC_0x60"}));
  // An SDK of 0 was not recorded, as in clang's objects.
  MountedMacho object = mount_thin("obj_i386.o");
  EXPECT_EQ(contents_of(child_at(object.root, {"01 LoadCommands", "1 LC_VERSION_MIN_MACOSX", "human_readable"})),
            "     cmd LC_VERSION_MIN_MACOSX\n cmdsize 16\n version 10.13\n     sdk n/a\n");
}

TEST(MachoCommands, CommandsWithDataShowItInTheSegmentThatHoldsIt) {
  MountedMacho mounted = mount_thin("load_commands");
  const Node& segments = child_at(mounted.root, {"02 Segments"});
  // The whole list is compared, so a command whose data went to another segment, or twice into
  // this one, would fail here.
  EXPECT_EQ(child_names(child_at(segments, {"1 __LINKEDIT"})),
            (Names{"1 LC_NOTE", "2 LC_TWOLEVEL_HINTS", "3 LC_SYMSEG", "4 LC_ATOM_INFO", "5 LC_DYLIB_CODE_SIGN_DRS"}));
  // The first column is the file offset in hex: 0x1010 is the 4112 that the LC_NOTE command gives,
  // with its size of 8 bytes.
  EXPECT_EQ(contents_of(child_at(segments, {"1 __LINKEDIT", "1 LC_NOTE", "data.hex"})),
            "1010:   6e 6f 74 65 64 61 74 61                            notedata");
  // The encrypted range lies in __TEXT.
  EXPECT_EQ(child_names(child_at(segments, {"0 __TEXT", "1 LC_ENCRYPTION_INFO_64"})), (Names{"data.hex"}));
}

// A thread command of `states` (flavour, count, then the registers), little-endian.
std::vector<uint8_t> thread_command(const std::vector<uint32_t>& states) {
  std::vector<uint8_t> bytes;
  auto put = [&bytes](uint32_t value) {
    // Low byte first, to match the little-endian ByteReader in thread_text: 0x00006261 becomes 61
    // 62 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(LC_UNIXTHREAD);
  // cmdsize covers cmd and cmdsize themselves, 8 bytes, plus 4 for each word, so {4, 1, 7} gives
  // 20. The count inside `states` is not checked here, which lets the tests pass counts that the
  // command cannot hold.
  put(static_cast<uint32_t>(8 + 4 * states.size()));
  for (uint32_t word : states) put(word);
  return bytes;
}

// Gives a fixed message if the bytes decode to another record, so that a wrong kind shows up as a
// failed search and not as a null dereference. The caller passes the CPU type because a flavour
// number has a meaning only together with it.
std::string thread_text(const std::vector<uint8_t>& bytes, uint32_t cputype, bool symbolic) {
  const LoadCommandRef command = read_load_command(ByteReader(bytes, false), 0);
  const auto* thread = std::get_if<ThreadCommand>(&command.record);
  if (thread == nullptr) return "not a thread command";
  return thread_command_text(command, *thread, cputype, symbolic);
}

TEST(MachoCommands, ThreadStatesNameTheRegistersOfTheirCpu) {
  // ARM_THREAD_STATE64: x0..x28, fp, lr, sp and pc as 64-bit words, then cpsr and flags.
  std::vector<uint32_t> arm64 = {6, 68};
  // Each register is two words, low half first. Register 32, pc, gets a high half of 1, so it must
  // read 0x0000000100001020; swapped or dropped halves would show.
  for (uint32_t r = 0; r < 33; ++r) arm64.insert(arm64.end(), {0x1000 + r, r == 32 ? 0x1u : 0u});
  // cpsr and flags take one word each, so 33 * 2 + 2 gives the count of 68, and they print with 8
  // digits where the registers have 16.
  arm64.insert(arm64.end(), {0x60000000, 0});
  const std::string arm64_text = thread_text(thread_command(arm64), CPU_TYPE_ARM64, true);
  EXPECT_NE(arm64_text.find("  flavor ARM_THREAD_STATE64\n   count 68\n      x0 0x0000000000001000\n"),
            std::string::npos);
  EXPECT_NE(arm64_text.find("      fp 0x000000000000101d\n      lr 0x000000000000101e\n      sp 0x000000000000101f\n"
                            "      pc 0x0000000100001020\n    cpsr 0x60000000\n   flags 0x00000000\n"),
            std::string::npos);

  std::vector<uint32_t> arm32 = {1, 17};
  for (uint32_t r = 0; r < 17; ++r) arm32.push_back(0x100 + r);
  const std::string arm32_text = thread_text(thread_command(arm32), CPU_TYPE_ARM, true);
  EXPECT_NE(arm32_text.find("  flavor ARM_THREAD_STATE\n   count 17\n      r0 0x00000100\n"), std::string::npos);
  EXPECT_NE(arm32_text.find("      pc 0x0000010f\n    cpsr 0x00000110\n"), std::string::npos);

  std::vector<uint32_t> i386 = {1, 16};
  // Each register holds its own index, so eip at 0xa shows that ten registers come before it.
  for (uint32_t r = 0; r < 16; ++r) i386.push_back(r);
  EXPECT_NE(thread_text(thread_command(i386), CPU_TYPE_X86, true).find("     eip 0x0000000a\n"), std::string::npos);

  // The same flavour number names another state on another CPU; a count that does
  // not fit the flavour leaves the words numbered.
  EXPECT_NE(thread_text(thread_command({4, 1, 7}), CPU_TYPE_ARM64, true).find("  flavor ARM_DEBUG_STATE\n   count 1\n"
                                                                          "  word 0 0x00000007\n"),
            std::string::npos);
  // Flavour 6 needs 68 words on this CPU, as above, so a count of 1 does not fit. The same number
  // meant x86_EXCEPTION_STATE64 in the first test.
  EXPECT_NE(thread_text(thread_command({6, 1, 7}), CPU_TYPE_ARM64, false).find("  flavor 6\n   count 1\n"
                                                                           "  word 0 0x00000007\n"),
            std::string::npos);
  EXPECT_NE(thread_text(thread_command({99, 0}), CPU_TYPE_ARM64, true).find("  flavor unknown flavor 99\n"),
            std::string::npos);
}

TEST(MachoCommands, HostileCountsReadOnlyWhatTheCommandHolds) {
  // A count of four billion words and a linker option count of four billion strings
  // read only the bytes the command holds: each NUL after "ab" ends an empty string.
  const std::string thread = thread_text(thread_command({4, 0xffffffff, 1, 2}), CPU_TYPE_X86_64, true);
  EXPECT_NE(thread.find("(the last thread state runs past the end of the command)"), std::string::npos);

  // Borrows the builder: bytes 8 to 11 hold the count, and the last two words are the string bytes
  // 61 62 followed by six zeros.
  std::vector<uint8_t> option = thread_command({0xffffffff, 0x00006261, 0});
  option[0] = static_cast<uint8_t>(LC_LINKER_OPTION);
  option[3] = 0;
  const LoadCommandRef command = read_load_command(ByteReader(option, false), 0);
  const auto* list = std::get_if<StringListCommand>(&command.record);
  ASSERT_NE(list, nullptr);
  // Eight bytes follow the count: "ab" and its NUL make string 1, and the five NULs left make
  // strings 2 to 6. The text still gives the count as stored, then says that fewer strings fit.
  EXPECT_EQ(string_list_command_text(command, *list),
            "     cmd LC_LINKER_OPTION\n cmdsize 20\n   count 4294967295\n  string #1 ab\n  string #2 \n"
            "  string #3 \n  string #4 \n  string #5 \n  string #6 \n(fewer strings than count fit in the command)\n");
}

// The hints of obj_arm64.o as llvm-objdump --macho --link-opt-hints lists them
// (AdrpLdr 0x4 0x8, AdrpLdr 0x28 0x2c, AdrpAdd 0x1c 0x20), without the zero padding.
TEST(MachoCommands, LinkerOptimizationHintsOfAnArm64Object) {
  MountedMacho mounted = mount_thin("obj_arm64.o");
  // The hint data of this object lie in none of its segments, so they are found under the entry
  // for data outside them.
  const Node& hints = child_at(mounted.root, {"02 Segments", "4 (outside segments)", "0 LC_LINKER_OPTIMIZATION_HINT"});
  EXPECT_EQ(child_names(hints), (Names{"data.hex", "hints.human_readable", "hints.raw"}));
  EXPECT_EQ(contents_of(child_at(hints, {"hints.human_readable"})),
            "LOH_ARM64_ADRP_LDR 0x4 0x8\nLOH_ARM64_ADRP_LDR 0x28 0x2c\nLOH_ARM64_ADRP_ADD 0x1c 0x20\n");
  // The raw list gives the kind as a number: 2 for LOH_ARM64_ADRP_LDR and 7 for
  // LOH_ARM64_ADRP_ADD.
  EXPECT_EQ(contents_of(child_at(hints, {"hints.raw"})), "2 0x4 0x8\n2 0x28 0x2c\n7 0x1c 0x20\n");
}

TEST(MachoCommands, HintRecordsEndAtTheZeroRecordThatPadsThem) {
  // Two hints, one with a two-byte ULEB128 address, then padding and bytes after it.
  const std::vector<uint8_t> data = {0x02, 0x02, 0x04, 0x08, 0x07, 0x01, 0x80, 0x01, 0x00, 0x00, 0x01, 0x01, 0x04};
  // A hint is a kind, a count and that many addresses, each a ULEB128 number. 02 02 04 08 is the
  // first; in 07 01 80 01 the address is 0 + (1 << 7), thus 0x80. Without the stop at the first
  // zero kind, 01 01 04 at the end would pass for another hint.
  const OptimizationHints decoded = decode_optimization_hints(data);
  ASSERT_EQ(decoded.hints.size(), 2u);
  EXPECT_EQ(decoded.hints[0].kind, 2u);
  EXPECT_EQ(decoded.hints[0].addresses, (std::vector<uint64_t>{0x4, 0x8}));
  EXPECT_EQ(decoded.hints[1].kind, 7u);
  EXPECT_EQ(decoded.hints[1].addresses, (std::vector<uint64_t>{0x80}));
  EXPECT_FALSE(decoded.truncated);
}

TEST(MachoCommands, HostileHintCountsEndWithTheData) {
  // Kind 9 (no name) with a count of 2^63 and one address; a number without its end.
  const std::vector<uint8_t> data = {0x09, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x05};
  const OptimizationHints decoded = decode_optimization_hints(data);
  // One address is there and the next is missing, so the whole hint is dropped rather than kept
  // with part of its addresses. A count of 2^63 could not be used to size a vector up front.
  EXPECT_TRUE(decoded.hints.empty());
  EXPECT_TRUE(decoded.truncated);
  // Data that end right after a complete hint need no zero record, and a kind without a name shows
  // as its number even in symbolic mode.
  EXPECT_EQ(optimization_hints_text(decode_optimization_hints(std::vector<uint8_t>{0x09, 0x01, 0x05}), true),
            "9 0x5\n");
}

}  // namespace
}  // namespace tessel
