#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "macho/tree/code_ranges.hpp"
#include "macho/tree/context.hpp"
#include "macho/tree/macho_tree.hpp"
#include "macho/text/section_text.hpp"
#include "macho_test_support.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::child_names;
using testing::children_of;
using testing::contents_of;
using testing::is_empty_file;
using testing::mount_fat;
using testing::mount_thin;
using testing::MountedMacho;
using testing::parse_fixture;

using Names = std::vector<std::string>;
using Path = std::vector<std::string>;

const std::string ERROR_FILE(ERROR_FILE_NAME);

// Every entry under `node` as a path of names joined with "/", directories marked by a
// trailing "/", depth first in tree order.
void collect_paths(const Node& node, const std::string& prefix, Names& paths) {
  for (const Node& child : children_of(node)) {
    const std::string path = prefix + child.name;
    if (!is_directory(child)) {
      paths.push_back(path);
      continue;
    }
    paths.push_back(path + "/");
    collect_paths(child, path + "/", paths);
  }
}

Names paths_under(const Node& node) {
  Names paths;
  collect_paths(node, "", paths);
  return paths;
}

const Node& segments_of(const MountedMacho& mounted) { return child_at(mounted.root, {"02 Segments"}); }

TEST(MachoSegments, SignedExecutableShowsEveryStructureInItsSegment) {
  MountedMacho mounted = mount_thin("exe_arm64");
  // Both segment commands at file offset 0 belong to __TEXT, where they use up numbers
  // 0 and 1; __LINKEDIT's own command uses up its number 0.
  const Names expected = {
      "0 __PAGEZERO/",
      "0 __PAGEZERO/ZERO",
      "1 __TEXT/",
      "1 __TEXT/0 __text/",
      "1 __TEXT/0 __text/header.raw",
      "1 __TEXT/0 __text/header.human_readable",
      "1 __TEXT/0 __text/data.hex",
      "1 __TEXT/0 __text/__text.s",
      "1 __TEXT/1 __stubs/",
      "1 __TEXT/1 __stubs/header.raw",
      "1 __TEXT/1 __stubs/header.human_readable",
      "1 __TEXT/1 __stubs/data.hex",
      "1 __TEXT/1 __stubs/__stubs.s",
      "1 __TEXT/1 __stubs/indirect_pointers",
      "1 __TEXT/2 __stub_helper/",
      "1 __TEXT/2 __stub_helper/header.raw",
      "1 __TEXT/2 __stub_helper/header.human_readable",
      "1 __TEXT/2 __stub_helper/data.hex",
      "1 __TEXT/2 __stub_helper/__stub_helper.s",
      "1 __TEXT/3 __cstring/",
      "1 __TEXT/3 __cstring/header.raw",
      "1 __TEXT/3 __cstring/header.human_readable",
      "1 __TEXT/3 __cstring/data.hex",
      "1 __TEXT/3 __cstring/strings.list",
      "1 __TEXT/4 __unwind_info/",
      "1 __TEXT/4 __unwind_info/header.raw",
      "1 __TEXT/4 __unwind_info/header.human_readable",
      "1 __TEXT/4 __unwind_info/data.hex",
      "1 __TEXT/4 __unwind_info/unwind_info",
      "2 __DATA_CONST/",
      "2 __DATA_CONST/0 __got/",
      "2 __DATA_CONST/0 __got/header.raw",
      "2 __DATA_CONST/0 __got/header.human_readable",
      "2 __DATA_CONST/0 __got/data.hex",
      "2 __DATA_CONST/0 __got/indirect_pointers",
      "3 __DATA/",
      "3 __DATA/0 __la_symbol_ptr/",
      "3 __DATA/0 __la_symbol_ptr/header.raw",
      "3 __DATA/0 __la_symbol_ptr/header.human_readable",
      "3 __DATA/0 __la_symbol_ptr/data.hex",
      "3 __DATA/0 __la_symbol_ptr/indirect_pointers",
      "3 __DATA/1 __data/",
      "3 __DATA/1 __data/header.raw",
      "3 __DATA/1 __data/header.human_readable",
      "3 __DATA/1 __data/data.hex",
      "4 __LINKEDIT/",
      "4 __LINKEDIT/1 LC_SYMTAB/",
      "4 __LINKEDIT/1 LC_SYMTAB/symbols.hex",
      "4 __LINKEDIT/1 LC_SYMTAB/strings.hex",
      "4 __LINKEDIT/1 LC_SYMTAB/symbols.human_readable",
      "4 __LINKEDIT/1 LC_SYMTAB/symbols.raw",
      "4 __LINKEDIT/1 LC_SYMTAB/symbols.demangled",
      "4 __LINKEDIT/2 LC_DYSYMTAB/",
      "4 __LINKEDIT/2 LC_DYSYMTAB/indirect_symbols.hex",
      "4 __LINKEDIT/2 LC_DYSYMTAB/indirect_symbols.human_readable",
      "4 __LINKEDIT/2 LC_DYSYMTAB/indirect_symbols.raw",
      "4 __LINKEDIT/2 LC_DYSYMTAB/undefined_symbols.human_readable",
      "4 __LINKEDIT/2 LC_DYSYMTAB/undefined_symbols.raw",
      "4 __LINKEDIT/2 LC_DYSYMTAB/local_symbols.human_readable",
      "4 __LINKEDIT/2 LC_DYSYMTAB/local_symbols.raw",
      "4 __LINKEDIT/2 LC_DYSYMTAB/externally_defined_symbols.human_readable",
      "4 __LINKEDIT/2 LC_DYSYMTAB/externally_defined_symbols.raw",
      "4 __LINKEDIT/3 LC_FUNCTION_STARTS/",
      "4 __LINKEDIT/3 LC_FUNCTION_STARTS/data.hex",
      "4 __LINKEDIT/3 LC_FUNCTION_STARTS/functions.list",
      "4 __LINKEDIT/4 LC_DATA_IN_CODE/",
      "4 __LINKEDIT/4 LC_DATA_IN_CODE/empty",
      "4 __LINKEDIT/5 LC_CODE_SIGNATURE/",
      "4 __LINKEDIT/5 LC_CODE_SIGNATURE/data.hex",
      "4 __LINKEDIT/5 LC_CODE_SIGNATURE/cs_super_blob.human_readable",
      "4 __LINKEDIT/5 LC_CODE_SIGNATURE/0 CSSLOT_CODEDIRECTORY/",
      "4 __LINKEDIT/5 LC_CODE_SIGNATURE/0 CSSLOT_CODEDIRECTORY/cs_generic_blob.human_readable",
      "4 __LINKEDIT/5 LC_CODE_SIGNATURE/0 CSSLOT_CODEDIRECTORY/blob.hex",
      "4 __LINKEDIT/5 LC_CODE_SIGNATURE/0 CSSLOT_CODEDIRECTORY/code_directory.human_readable",
      "4 __LINKEDIT/5 LC_CODE_SIGNATURE/0 CSSLOT_CODEDIRECTORY/code_directory.raw",
      "4 __LINKEDIT/5 LC_CODE_SIGNATURE/0 CSSLOT_CODEDIRECTORY/code_slots",
  };
  EXPECT_EQ(paths_under(segments_of(mounted)), expected);
  EXPECT_TRUE(mounted.unsupported.items().empty());
}

TEST(MachoSegments, SegmentDirectoriesFollowCommandsThenSectionNames) {
  struct Case {
    std::string fixture;
    Names segments;
  };
  // Objects have one unnamed segment whose sections name the others; their symbol
  // table lies after the section data, outside every segment, and is shown in the
  // pseudo-segment that follows them.
  const std::vector<Case> cases = {
      {"exe_x86_64", {"0 __PAGEZERO", "1 __TEXT", "2 __DATA_CONST", "3 __DATA", "4 __LINKEDIT"}},
      {"libtessel.dylib", {"0 __TEXT", "1 __LINKEDIT"}},
      {"obj_x86_64.o", {"0", "1 __TEXT", "2 __DATA", "3 __LD", "4 (outside segments)"}},
      {"obj_i386.o", {"0", "1 __TEXT", "2 __DATA", "3 __LD", "4 (outside segments)"}},
      {"obj_data_regions.o", {"0", "1 __TEXT", "2 __DATA", "3 (outside segments)"}},
      {"be32", {"0 __TEXT", "1 (outside segments)"}},
      {"segments", {"0 __PAGEZERO", "1 __TEXT", "2 __DATA", "3 __LINKEDIT", "4 __OTHER"}},
  };
  for (const Case& c : cases) {
    MountedMacho mounted = mount_thin(c.fixture);
    EXPECT_EQ(child_names(segments_of(mounted)), c.segments) << c.fixture;
  }
  MountedMacho object = mount_thin("obj_x86_64.o");
  EXPECT_EQ(paths_under(child_at(segments_of(object), {"0"})), (Names{"ZERO"}));
  EXPECT_EQ(contents_of(child_at(segments_of(object), {"0", "ZERO"})), BLANK_FILE_TEXT);
}

TEST(MachoSegments, UniversalSlicesHaveTheirSegments) {
  MountedMacho mounted = mount_fat("universal");
  for (const std::string slice : {"00 X86_64", "01 ARM64"}) {
    const Node& segments = child_at(mounted.root, {slice, "02 Segments"});
    EXPECT_EQ(child_names(segments), (Names{"0", "1 __TEXT", "2 __DATA", "3 __LD", "4 (outside segments)"}))
        << slice;
    EXPECT_EQ(child_names(child_at(segments, {"1 __TEXT", "0 __text"})),
              (Names{"header.raw", "header.human_readable", "data.hex", "__text.s", "relocations.human_readable",
                     "relocations.raw"}))
        << slice;
  }
}

TEST(MachoSegments, CraftedExecutableLayout) {
  MountedMacho mounted = mount_thin("segments");
  const Node& segments = segments_of(mounted);
  struct Expected {
    Path directory;
    Names children;
  };
  const Names headers = {"header.raw", "header.human_readable"};
  const std::vector<Expected> expected = {
      {{"1 __TEXT", "1 __stubs"}, {"header.raw", "header.human_readable", "data.hex", "__stubs.s", "indirect_pointers"}},
      {{"1 __TEXT", "2 __cstring"}, {"header.raw", "header.human_readable", "data.hex", "strings.list"}},
      {{"1 __TEXT", "3 __info_plist"}, {"header.raw", "header.human_readable", "data.hex", "Info.plist"}},
      // Size 0: no dump; zero fill: no bytes at all, whatever the size says.
      {{"1 __TEXT", "7 __const"}, headers},
      {{"2 __DATA", "4 __bss"}, headers},
      // A __text outside __TEXT is listed too.
      {{"4 __OTHER", "0 __text"}, {"header.raw", "header.human_readable", "data.hex", "__text.s"}},
      // Fourteen commands land in __LINKEDIT, so their numbers have two digits.
      {{"3 __LINKEDIT"},
       {"01 LC_SYMTAB", "02 LC_DYSYMTAB", "03 LC_FUNCTION_STARTS", "04 LC_DATA_IN_CODE",
        "05 LC_DYLD_CHAINED_FIXUPS", "06 LC_DYLD_EXPORTS_TRIE", "07 LC_SEGMENT_SPLIT_INFO",
        "08 LC_LINKER_OPTIMIZATION_HINT", "09 LC_CODE_SIGNATURE", "10 LC_DYSYMTAB", "11 LC_DYSYMTAB",
        "12 LC_SYMTAB", "13 LC_FUNCTION_STARTS"}},
      {{"3 __LINKEDIT", "04 LC_DATA_IN_CODE"}, {"data.hex", "table.human_readable", "table.raw"}},
      {{"3 __LINKEDIT", "05 LC_DYLD_CHAINED_FIXUPS"}, {"data.hex", std::string(ERROR_FILE_NAME)}},
      {{"3 __LINKEDIT", "06 LC_DYLD_EXPORTS_TRIE"}, {"data.hex", "exports"}},
      {{"3 __LINKEDIT", "07 LC_SEGMENT_SPLIT_INFO"}, {"empty"}},
      {{"3 __LINKEDIT", "08 LC_LINKER_OPTIMIZATION_HINT"}, {"data.hex", "hints.human_readable", "hints.raw"}},
      {{"3 __LINKEDIT", "13 LC_FUNCTION_STARTS"}, {"data.hex", "functions.list"}},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(child_names(child_at(segments, e.directory)), e.children) << e.directory.back();
  }
  EXPECT_EQ(contents_of(child_at(segments, {"0 __PAGEZERO", "ZERO"})), BLANK_FILE_TEXT);
  EXPECT_EQ(contents_of(child_at(segments, {"3 __LINKEDIT", "07 LC_SEGMENT_SPLIT_INFO", "empty"})), BLANK_FILE_TEXT);
  EXPECT_EQ(contents_of(child_at(segments, {"3 __LINKEDIT", "08 LC_LINKER_OPTIMIZATION_HINT", "data.hex"})),
            "2028:   01 02 03 04 05 06 07 08                            ........");
  // Bytes 1 to 8 read as a hint of kind 1 at 3 and 4, then one of kind 5 with six
  // addresses, of which the data holds two.
  EXPECT_EQ(contents_of(child_at(segments, {"3 __LINKEDIT", "08 LC_LINKER_OPTIMIZATION_HINT", "hints.human_readable"})),
            "LOH_ARM64_ADRP_ADRP 0x3 0x4\n(the data ends inside a hint)\n");
}

// The one segment of an object covers its sections only: the symbol table and the
// tables after it are shown in the pseudo-segment after the segments, with the same
// files as under __LINKEDIT. The symbols are those llvm-nm -m lists.
TEST(MachoSegments, ObjectTablesOutsideTheSegmentsAreShownAllTheSame) {
  struct Case {
    std::string fixture;
    std::string outside;
    Names commands;
    std::vector<std::pair<std::string, std::string>> symbols;  // n_strx and n_sect lines
  };
  const std::vector<Case> cases = {
      {"obj_x86_64.o", "4 (outside segments)", {"0 LC_SYMTAB", "1 LC_DYSYMTAB"},
       {{"_counter", "__DATA,__data"}, {"_helper", "__TEXT,__text"}, {"_main", "__TEXT,__text"}, {"_puts", "NO_SECT"}}},
      {"obj_i386.o", "4 (outside segments)", {"0 LC_SYMTAB", "1 LC_DYSYMTAB"},
       {{"_counter", "__DATA,__data"}, {"_helper", "__TEXT,__text"}, {"_main", "__TEXT,__text"}, {"_puts", "NO_SECT"}}},
      {"obj_data_regions.o", "3 (outside segments)", {"0 LC_DATA_IN_CODE", "1 LC_SYMTAB", "2 LC_DYSYMTAB"},
       {{"ltmp0", "__TEXT,__text"}, {"ltmp1", "__DATA,__objc_imageinfo"}, {"_f", "__TEXT,__text"}}},
  };
  for (const Case& c : cases) {
    MountedMacho mounted = mount_thin(c.fixture);
    const Node& outside = child_at(segments_of(mounted), {c.outside});
    EXPECT_EQ(child_names(outside), c.commands) << c.fixture;
    const Node& symtab = child_at(outside, {c.commands[c.commands.size() - 2]});
    EXPECT_EQ(child_names(symtab), (Names{"symbols.hex", "strings.hex", "symbols.human_readable", "symbols.raw", "symbols.demangled"}))
        << c.fixture;
    const std::string text = contents_of(child_at(symtab, {"symbols.human_readable"}));
    size_t at = 0;
    for (const auto& [name, section] : c.symbols) {
      at = text.find("n_strx  " + name + "\n", at);
      ASSERT_NE(at, std::string::npos) << c.fixture << " " << name;
      EXPECT_EQ(text.compare(text.find("n_sect  ", at), 8 + section.size() + 1, "n_sect  " + section + "\n"), 0)
          << c.fixture << " " << name;
    }
  }
  MountedMacho object = mount_thin("obj_x86_64.o");
  const Node& dysymtab = child_at(segments_of(object), {"4 (outside segments)", "1 LC_DYSYMTAB"});
  EXPECT_EQ(contents_of(child_at(dysymtab, {"undefined_symbols.human_readable"})),
            "n_strx  _puts\nn_type  N_UNDF N_EXT\nn_sect  NO_SECT\nn_desc  0\nn_value 0\n");
}

TEST(MachoSegments, EmptyTablesGiveEmptyFiles) {
  MountedMacho mounted = mount_thin("empty_tables");
  const Node& linkedit = child_at(segments_of(mounted), {"1 __LINKEDIT"});
  EXPECT_EQ(child_names(linkedit), (Names{"1 LC_SYMTAB", "2 LC_DYSYMTAB"}));
  const Node& symtab = child_at(linkedit, {"1 LC_SYMTAB"});
  EXPECT_EQ(child_names(symtab), (Names{"symbols.hex", "strings.hex", "symbols.human_readable", "symbols.raw", "symbols.demangled"}));
  for (const Node& file : children_of(symtab)) EXPECT_EQ(contents_of(file), "") << file.name;
  // All counts 0: nothing to list, so an empty file.
  EXPECT_TRUE(is_empty_file(child_at(linkedit, {"2 LC_DYSYMTAB"})));
}

TEST(MachoSegments, UnsupportedFeaturesAreRecordedWhilePlanning) {
  struct Case {
    std::string fixture;
    std::set<std::string> unsupported;
  };
  const std::vector<Case> cases = {
      // Its relocation tables are shown; the table of contents is not.
      {"segments", {"LC_DYSYMTAB 64: ntoc"}},
      // PowerPC code is listed.
      {"be32", {}},
  };
  for (const Case& c : cases) {
    // No file has been produced yet: the records are complete once the tree is planned.
    MountedMacho mounted = mount_thin(c.fixture);
    EXPECT_EQ(mounted.unsupported.items(), c.unsupported) << c.fixture;
  }
  // be32 made SPARC code (big-endian cputype 14), which has no disassembler.
  MountedMacho sparc;
  sparc.bytes = testing::read_fixture("macho/be32");
  sparc.bytes[7] = 14;
  sparc.root = dir_node("be32", build_macho_tree(testing::parse_thin(sparc.bytes), sparc.unsupported));
  EXPECT_EQ(sparc.unsupported.items(), std::set<std::string>{"mach-o disasm: unsupported cpu type: SPARC (14)"});
}

TEST(MachoSegments, FileTexts) {
  struct Case {
    std::string fixture;
    Path path;
    std::string text;
  };
  const std::vector<Case> cases = {
      // Addresses are file offsets: the stub lies at offset 1492 (0x5d4).
      {"exe_arm64",
       {"1 __TEXT", "1 __stubs", "indirect_pointers"},
       "Indirect symbols (1 entry)\n"
       "address            index name\n"
       "0x00000000000005d4     5 _puts"},
      {"exe_arm64",
       {"2 __DATA_CONST", "0 __got", "indirect_pointers"},
       "Indirect symbols (1 entry)\n"
       "address            index name\n"
       "0x0000000000004000     6 dyld_stub_binder"},
      // Six stubs of six bytes; the flag entries show their whole value as the index.
      {"segments",
       {"1 __TEXT", "1 __stubs", "indirect_pointers"},
       "Indirect symbols (6 entries)\n"
       "address            index name\n"
       "0x0000000000000810     0 _printf\n"
       "0x0000000000000816     1 _first\n"
       "0x000000000000081c 2147483648 LOCAL\n"
       "0x0000000000000822 3221225472 LOCAL ABSOLUTE\n"
       "0x0000000000000828 1073741824 ABSOLUTE\n"
       "0x000000000000082e     2 _second"},
      {"exe_arm64", {"1 __TEXT", "3 __cstring", "strings.list"}, "hello\n"},
      {"segments", {"1 __TEXT", "2 __cstring", "strings.list"}, "hello\n\nworld"},
      // The bytes up to the first one that is not UTF-8.
      {"segments", {"1 __TEXT", "3 __info_plist", "Info.plist"}, "<plist/>"},
      {"exe_arm64",
       {"4 __LINKEDIT", "3 LC_FUNCTION_STARTS", "functions.list"},
       "0x0000000100000598: _helper\n0x00000001000005ac: _main"},
      // Two names on one start give two lines; both commands list the first one's starts.
      // The N_FUN stab _stab at 0x100000800 is a debug record: it names nothing.
      {"segments",
       {"3 __LINKEDIT", "03 LC_FUNCTION_STARTS", "functions.list"},
       "0x0000000100000800: _first\n"
       "0x0000000100000808: _second\n0x0000000100000808: _alias"},
      {"segments",
       {"3 __LINKEDIT", "13 LC_FUNCTION_STARTS", "functions.list"},
       "0x0000000100000800: _first\n"
       "0x0000000100000808: _second\n0x0000000100000808: _alias"},
      // Linked from -g objects: each function has an N_FUN stab beside its symbol, yet is
      // named once; the ObjC names hold spaces and are quoted.
      {"exe_objc_stabs",
       {"4 __LINKEDIT", "3 LC_FUNCTION_STARTS", "functions.list"},
       "0x0000000100000810: \"+[Greeter bar:baz:]\"\n0x0000000100000820: \"-[Greeter describe]\"\n"
       "0x0000000100000830: _main"},
      // No symbol at either start: the address alone.
      {"be32", {"0 __TEXT", "1 LC_FUNCTION_STARTS", "functions.list"}, "0x0000000000001010\n0x0000000000001030"},
      {"segments",
       {"3 __LINKEDIT", "04 LC_DATA_IN_CODE", "table.human_readable"},
       "Data in code table (2 entries)\n"
       "offset     length kind\n"
       "0x00000808      4 DATA\n"
       "0x0000080c      2 Unknown DataInCode kind"},
      {"segments",
       {"3 __LINKEDIT", "04 LC_DATA_IN_CODE", "table.raw"},
       "Data in code table (2 entries)\n"
       "offset     length kind\n"
       "0x00000808      4 1\n"
       "0x0000080c      2 0"},
      {"segments", {"3 __LINKEDIT", "06 LC_DYLD_EXPORTS_TRIE", "data.hex"},
       "2020:   00 01 5f 00                                        .._."},
      {"segments", {"3 __LINKEDIT", "09 LC_CODE_SIGNATURE", "data.hex"}, ""},
      {"obj_data_regions.o",
       {"2 __DATA", "0 __objc_imageinfo", "image_info"},
       "version 0\nflags   0x740 OBJC_IMAGE_HAS_CATEGORY_CLASS_PROPERTIESSwift 5 or later"},
      {"exe_arm64",
       {"1 __TEXT", "1 __stubs", "header.raw"},
       "  sectname __stubs\n   segname __TEXT\n      addr 0x000001000005d4\n      size 0x0000000000000c\n"
       "    offset 1492\n     align 2^2 (4)\n    reloff 0\n    nreloc 0\n     flags 0x80000408\n"
       " reserved1 1\n reserved2 12\n reserved3 0\n"},
      {"exe_arm64",
       {"4 __LINKEDIT", "2 LC_DYSYMTAB", "undefined_symbols.human_readable"},
       "n_strx  _puts\nn_type  N_UNDF N_EXT\nn_sect  NO_SECT\nn_desc  256\nn_value 0\n---\n"
       "n_strx  dyld_stub_binder\nn_type  N_UNDF N_EXT\nn_sect  NO_SECT\nn_desc  256\nn_value 0\n"},
      {"exe_arm64",
       {"4 __LINKEDIT", "2 LC_DYSYMTAB", "local_symbols.raw"},
       "n_strx  2\nn_type  14\nn_sect  8\nn_desc  0\nn_value 4295000080\n"},
      {"exe_arm64",
       {"4 __LINKEDIT", "2 LC_DYSYMTAB", "local_symbols.human_readable"},
       "n_strx  __dyld_private\nn_type  N_SECT\nn_sect  __DATA,__data\nn_desc  0\nn_value 4295000080\n"},
      {"exe_arm64",
       {"4 __LINKEDIT", "5 LC_CODE_SIGNATURE", "0 CSSLOT_CODEDIRECTORY", "cs_generic_blob.human_readable"},
       "CS_GenericBlob\n    magic 0xfade0c02 // CSMAGIC_CODEDIRECTORY\n   length 520\n"},
      // The flag entries read the same in both files.
      {"segments",
       {"3 __LINKEDIT", "10 LC_DYSYMTAB", "indirect_symbols.raw"},
       "n_strx  32767\nn_type  14\nn_sect  200\nn_desc  0\nn_value 5\n"},
  };
  for (const Case& c : cases) {
    MountedMacho mounted = mount_thin(c.fixture);
    EXPECT_EQ(contents_of(child_at(segments_of(mounted), c.path)), c.text) << c.fixture << " " << c.path.back();
  }
}

// The symbol lists keep the stabs that function naming leaves out: llvm-nm -a shows 17.
TEST(MachoSegments, SymbolListsKeepTheStabs) {
  MountedMacho mounted = mount_thin("exe_objc_stabs");
  const std::string symbols =
      contents_of(child_at(segments_of(mounted), {"4 __LINKEDIT", "1 LC_SYMTAB", "symbols.human_readable"}));
  size_t stabs = 0;
  for (size_t at = symbols.find("n_type  N_STAB\n"); at != std::string::npos;
       at = symbols.find("n_type  N_STAB\n", at + 1)) {
    ++stabs;
  }
  EXPECT_EQ(stabs, 17u);
  EXPECT_NE(symbols.find("n_strx  \"-[Greeter describe]\"\nn_type  N_STAB\n"), std::string::npos);
}

TEST(MachoSegments, IndirectSymbolListsShowFlagEntriesAndSymbolBlocks) {
  MountedMacho mounted = mount_thin("exe_arm64");
  const Node& dysymtab = child_at(segments_of(mounted), {"4 __LINKEDIT", "2 LC_DYSYMTAB"});
  const std::string puts_block = "n_strx  _puts\nn_type  N_UNDF N_EXT\nn_sect  NO_SECT\nn_desc  256\nn_value 0\n";
  EXPECT_EQ(contents_of(child_at(dysymtab, {"indirect_symbols.human_readable"})),
            "n_strx  dyld_stub_binder\nn_type  N_UNDF N_EXT\nn_sect  NO_SECT\nn_desc  256\nn_value 0\n---\n" +
                puts_block + "---\n" + puts_block);
  // The got's entry comes first (its reserved1 is 0), then the stub's and the lazy pointer's.
  EXPECT_EQ(contents_of(child_at(dysymtab, {"indirect_symbols.hex"})),
            "c0f0:   06 00 00 00 05 00 00 00  05 00 00 00               ............");

  MountedMacho crafted = mount_thin("segments");
  const Node& crafted_dysymtab = child_at(segments_of(crafted), {"3 __LINKEDIT", "02 LC_DYSYMTAB"});
  const std::string raw = contents_of(child_at(crafted_dysymtab, {"local_symbols.raw"}));
  EXPECT_EQ(raw.substr(0, raw.find("---")), "n_strx  24\nn_type  14\nn_sect  1\nn_desc  0\nn_value 4294969352\n");
}

TEST(MachoCodeRanges, DataInCodeEntriesAndThumbFunctions) {
  using A = DisasmArch;
  const std::optional<A> data;
  struct Case {
    std::string fixture;
    std::vector<CodeRange> ranges;
  };
  const std::vector<Case> cases = {
      // Thumb functions; the data entry ends inside the Thumb function it interrupts.
      {"obj_armv7_modes.o", {{0xc, A::Thumb}, {0x14, data}, {0x1a, A::Thumb}}},
      // Entries that touch merge; an object file's offsets are addresses.
      {"obj_data_regions.o", {{0x8, data}, {0x16, A::Arm64}, {0x18, data}, {0x1e, A::Arm64}}},
      // A linked file's offsets are placed through its segments.
      {"segments", {{0x100000808, data}, {0x10000080e, A::X86_64}}},
      {"exe_arm64", {}},
      // Function starts with bit 0 set are Thumb functions at the even address.
      {"exe_armv7_thumb_starts", {{0x4200, A::Thumb}, {0x420c, A::Arm}, {0x4214, A::Thumb}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::vector<uint8_t> bytes = testing::read_fixture("macho/" + c.fixture);
    auto view = testing::parse_thin(bytes);
    const std::vector<LoadCommandRef>& commands = view->load_commands.commands;
    EXPECT_EQ(macho_code_ranges(*view, commands, make_disasm_context(*view, commands), true), c.ranges);
  }
}

TEST(MachoSegments, ArmListingsReadThumbFunctionsAndDataInCode) {
  // _arm_add (ARM) at 0, _thumb_twice (Thumb) at 0xc with a data-in-code entry of 6
  // bytes at 0x14, _thumb_last (Thumb) at 0x1a.
  const Path text = {"1 __TEXT", "0 __text", "__text.s"};
  auto line = [](const std::string& head, size_t bytes, const std::string& text) {
    return head + std::string(48 - 3 * bytes, ' ') + " " + text + "\n";
  };
  const std::vector<std::string> annotated_lines = {
      line("8:\t 1e ff 2f e1", 4, "bx lr"),        line("c:\t 00 18", 2, "adds r0, r0, r0"),
      line("12:\t 00 bf", 2, "nop "),               line("14:\t 78 56 34 12", 4, ".word 0x12345678"),
      line("18:\t 02 01", 2, ".short 0x0102"),      line("1a:\t 70 47", 2, "bx lr")};
  MountedMacho mounted = mount_thin("obj_armv7_modes.o");
  const std::string listing = contents_of(child_at(segments_of(mounted), text));
  for (const std::string& expected : annotated_lines) EXPECT_NE(listing.find(expected), std::string::npos) << expected;
  for (const std::string& item : mounted.unsupported.items()) EXPECT_EQ(item.find("disasm"), std::string::npos);

  // The plain form reads Thumb functions as Thumb code too, but has no data lines.
  MountedMacho plain;
  plain.bytes = testing::read_fixture("macho/obj_armv7_modes.o");
  plain.root = dir_node("plain", build_macho_tree(testing::parse_thin(plain.bytes), plain.unsupported, PlanOptions{true}));
  const std::string classic = contents_of(child_at(segments_of(plain), text));
  EXPECT_NE(classic.find(line("c:\t 00 18", 2, "adds r0, r0, r0")), std::string::npos) << classic;
  EXPECT_NE(classic.find(line("8:\t 1e ff 2f e1", 4, "bx lr")), std::string::npos) << classic;
  EXPECT_EQ(classic.find(".word"), std::string::npos) << classic;

  // arm64_32 code is AArch64 code.
  MountedMacho watch = mount_thin("obj_arm64_32.o");
  EXPECT_NE(contents_of(child_at(segments_of(watch), text)).find(" ret \n"), std::string::npos);
}

TEST(MachoSegments, ListingsSplitAtFunctionStartsWithNameLines) {
  struct Case {
    std::string fixture;
    Path path;
    std::string listing;
  };
  const std::vector<Case> cases = {
      {"segments",
       {"1 __TEXT", "0 __text", "__text.s"},
       "_first:\n"
       "100000800:\t 55                                              push rbp\n"
       "100000801:\t 48 89 e5                                        mov rbp, rsp\n"
       "100000804:\t 5d                                              pop rbp\n"
       "100000805:\t c3                                              ret \n"
       "100000806:\t 90                                              nop \n"
       "100000807:\t 90                                              nop \n"
       "\n"
       "_second:\n_alias:\n"
       // The data-in-code entry of 0x808, 6 bytes, is data.
       "100000808:\t 55 48 89 e5                                     .word 0xe5894855\n"
       "10000080c:\t 5d c3                                           .short 0xc35d\n"
       "10000080e:\t 0f 0b                                           ud2 \n"},
      // No start inside the section: one piece without names.
      {"segments",
       {"4 __OTHER", "0 __text", "__text.s"},
       "100001800:\t 90                                              nop \n"
       "100001801:\t 90                                              nop \n"
       "100001802:\t 90                                              nop \n"
       "100001803:\t c3                                              ret \n"},
      // The first function starts command cannot be read: no split and no name line,
      // although _main lies at the section's start.
      {"function_starts_damaged",
       {"0 __TEXT", "0 __text", "__text.s"},
       "100000300:\t 55                                              push rbp\n"
       "100000301:\t 48 89 e5                                        mov rbp, rsp\n"
       "100000304:\t 5d                                              pop rbp\n"
       "100000305:\t c3                                              ret \n"
       "100000306:\t 90                                              nop \n"
       "100000307:\t 90                                              nop \n"},
  };
  for (const Case& c : cases) {
    MountedMacho mounted = mount_thin(c.fixture);
    EXPECT_EQ(contents_of(child_at(segments_of(mounted), c.path)), c.listing) << c.fixture;
  }
  MountedMacho arm = mount_thin("exe_arm64");
  const std::string listing = contents_of(child_at(segments_of(arm), {"1 __TEXT", "0 __text", "__text.s"}));
  EXPECT_TRUE(listing.starts_with(
      "_helper:\n100000598:\t 08 04 00 0b                                     add w8, w0, w0, lsl #1\n"))
      << listing;
  EXPECT_NE(listing.find("\n\n_main:\n1000005ac:\t fd 7b bf a9 "), std::string::npos) << listing;
}

TEST(MachoSegments, DamagedStructuresBecomeOneErrorEntry) {
  struct Case {
    std::string fixture;
    Path directory;
    Names children;
    std::string error;
  };
  const std::string section_error = "Cannot read section data: Section data is outside the file";
  const std::string index_error = "Cannot get symbol: Invalid Mach-O symbol index";
  const std::string name_error = "Cannot get symname for symtab from strtab";
  const Names headers_and_error = {"header.raw", "header.human_readable", ERROR_FILE};
  const Names section_and_error = {"header.raw", "header.human_readable", "data.hex", ERROR_FILE};
  const std::vector<Case> cases = {
      {"segments", {"1 __TEXT", "5 __outside"}, headers_and_error, section_error},
      // Empty, but its offset lies past the end of the file.
      {"segments", {"1 __TEXT", "6 __empty_past"}, headers_and_error, section_error},
      {"segments", {"1 __TEXT", "4 __unwind_info"}, section_and_error, "Cannot read unwind info num_common_encodings"},
      {"segments", {"2 __DATA", "0 __got"}, section_and_error, index_error},
      {"segments", {"2 __DATA", "1 __la_symbol_ptr"}, section_and_error, name_error},
      // Its entries start at the end of the indirect table.
      {"segments", {"2 __DATA", "2 __nl_past"}, section_and_error,
       "Indirect symbol index is outside the indirect symbol table"},
      {"segments", {"2 __DATA", "3 __objc_imageinfo"}, section_and_error, "Cannot read ObjCImageInfo64 flags"},
      // An unreadable name costs the symbolic file only.
      {"segments",
       {"3 __LINKEDIT", "01 LC_SYMTAB"},
       {"symbols.hex", "strings.hex", ERROR_FILE, "symbols.raw", "symbols.demangled"},
       name_error},
      // A symbol index out of range costs both indirect lists; the unreadable name in the
      // local group is not shown a second time.
      {"segments",
       {"3 __LINKEDIT", "02 LC_DYSYMTAB"},
       {"indirect_symbols.hex", ERROR_FILE, "undefined_symbols.human_readable", "undefined_symbols.raw",
        "local_symbols.raw", "externally_defined_symbols.human_readable", "externally_defined_symbols.raw"},
       index_error},
      {"segments",
       {"3 __LINKEDIT", "10 LC_DYSYMTAB"},
       {"indirect_symbols.hex", ERROR_FILE, "indirect_symbols.raw", "local_symbols.human_readable",
        "local_symbols.raw", "external_relocations.hex", "external_relocations.human_readable",
        "external_relocations.raw", "local_relocations.hex", "local_relocations.human_readable",
        "local_relocations.raw"},
       name_error},
      // Its undefined group runs past the symbol table.
      {"segments", {"3 __LINKEDIT", "11 LC_DYSYMTAB"}, {ERROR_FILE}, index_error},
      {"segments",
       {"3 __LINKEDIT", "12 LC_SYMTAB"},
       {"symbols.hex", ERROR_FILE, "symbols.raw", "symbols.demangled"},
       "String table is outside the file"},
      {"segments", {"3 __LINKEDIT", "09 LC_CODE_SIGNATURE"}, {"data.hex", ERROR_FILE},
       "Cannot read magic from code signature"},
      {"function_starts_damaged", {"1 __LINKEDIT", "2 LC_FUNCTION_STARTS"}, {ERROR_FILE},
       "Function starts data is outside the file"},
      // The first command is too short, so no later one has a function list.
      {"function_starts_damaged", {"1 __LINKEDIT", "3 LC_FUNCTION_STARTS"}, {"data.hex", ERROR_FILE},
       "Cannot read command: Invalid Mach-O command size"},
  };
  for (const Case& c : cases) {
    MountedMacho mounted = mount_thin(c.fixture);
    const Node& directory = child_at(segments_of(mounted), c.directory);
    EXPECT_EQ(child_names(directory), c.children) << c.directory.back();
    EXPECT_EQ(contents_of(child_at(directory, {ERROR_FILE})), c.error) << c.directory.back();
  }
}

TEST(MachoSegments, CommandsLandInEverySegmentThatHoldsTheirData) {
  MountedMacho mounted = mount_thin("function_starts_damaged");
  const Node& segments = segments_of(mounted);
  EXPECT_EQ(child_names(segments), (Names{"0 __TEXT", "1 __LINKEDIT", "2 __OVERLAP"}));
  // Both segment commands lie at 0x400 and use up numbers 0 and 1 in each list; the
  // short first LC_FUNCTION_STARTS has no data offset and lands nowhere.
  const Names expected = {"2 LC_FUNCTION_STARTS", "3 LC_FUNCTION_STARTS", "4 LC_SYMTAB"};
  EXPECT_EQ(child_names(child_at(segments, {"1 __LINKEDIT"})), expected);
  EXPECT_EQ(paths_under(child_at(segments, {"2 __OVERLAP"})), paths_under(child_at(segments, {"1 __LINKEDIT"})));
}

// A 64-bit little-endian file whose one segment holds one C-string section.
std::vector<uint8_t> cstring_section_file(const std::string& strings) {
  constexpr uint32_t SECTION_OFFSET = 0x100;
  std::vector<uint8_t> bytes;
  auto word = [&](uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  auto name = [&](const std::string& text) {
    for (size_t i = 0; i < 16; ++i) bytes.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  };
  for (uint32_t field : {MH_MAGIC_64, 0x01000007u, 3u, 2u, 1u, 152u, 0u, 0u}) word(field, 4);
  word(LC_SEGMENT_64, 4);
  word(152, 4);
  name("__TEXT");
  for (uint64_t field : {0x1000ul, 0x1000ul, 0ul, SECTION_OFFSET + strings.size()}) word(field, 8);
  for (uint32_t field : {5u, 5u, 1u, 0u}) word(field, 4);
  name("__cstring");
  name("__TEXT");
  for (uint64_t field : {0x1100ul, strings.size()}) word(field, 8);
  for (uint32_t field : {SECTION_OFFSET, 0u, 0u, 0u, 2u, 0u, 0u, 0u}) word(field, 4);
  bytes.resize(SECTION_OFFSET);
  bytes.insert(bytes.end(), strings.begin(), strings.end());
  return bytes;
}

TEST(MachoSegments, LargeStringSectionsListEveryString) {
  // Strings of many lengths, one longer than the pieces the list is written in, each
  // cut short by a byte that is not UTF-8 near its start: a string split between two
  // pieces would show its tail.
  std::string strings;
  for (int i = 0; strings.size() < 200000; ++i) {
    strings.append(i % 5, static_cast<char>('a' + i % 26));
    strings.push_back('\xff');
    strings.append(i == 150 ? 70000 : (i * 7919) % 500, 'z');
    strings.push_back('\0');
  }
  strings.append("last");
  const std::vector<uint8_t> file = cstring_section_file(strings);
  UnsupportedItems unsupported;
  Node root = dir_node("", build_macho_tree(testing::parse_thin(file), unsupported));
  const std::string list = contents_of(child_at(root, {"02 Segments", "0 __TEXT", "0 __cstring", "strings.list"}));
  const std::vector<uint8_t> section(strings.begin(), strings.end());
  EXPECT_EQ(list, cstring_list_text(section));
  EXPECT_TRUE(list.ends_with("\nlast"));
}

// The bytes of a hex dump and the address of its first row.
struct DumpedBytes {
  uint64_t base = 0;
  std::vector<uint8_t> bytes;
};

DumpedBytes parse_hex_dump(const std::string& dump) {
  constexpr size_t BYTE_COLUMN_WIDTH = 48;
  DumpedBytes dumped;
  std::istringstream lines(dump);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    const uint64_t address = std::stoull(line.substr(0, colon), nullptr, 16);
    if (first) dumped.base = address;
    EXPECT_EQ(address, dumped.base + dumped.bytes.size()) << line;
    first = false;
    std::istringstream column(line.substr(colon + 4, BYTE_COLUMN_WIDTH));
    std::string pair;
    while (column >> pair) dumped.bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return dumped;
}

// Every dump addressed by file offset: all ".hex" files except the code signature's
// payload dumps, which are all addressed by the signature's own offset.
void expect_dumps_match_file(const Node& node, const std::vector<uint8_t>& file, const std::string& where,
                             size_t& dumps) {
  for (const Node& child : children_of(node)) {
    const std::string path = where + "/" + child.name;
    if (is_directory(child)) {
      expect_dumps_match_file(child, file, path, dumps);
      continue;
    }
    if (!child.name.ends_with(".hex") || child.name == "blob.hex") continue;
    DumpedBytes dumped = parse_hex_dump(contents_of(child));
    ASSERT_LE(dumped.base + dumped.bytes.size(), file.size()) << path;
    EXPECT_TRUE(std::equal(dumped.bytes.begin(), dumped.bytes.end(), file.begin() + dumped.base)) << path;
    ++dumps;
  }
}

TEST(MachoSegments, HexDumpsGiveBackTheFileBytesAfterPlanningIsOver) {
  struct Case {
    std::string fixture;
    size_t dumps;
  };
  const std::vector<Case> cases = {
      {"exe_arm64", 13},       {"exe_x86_64", 13},   {"exe_cleanup_x86_64", 14},
      {"libtessel.dylib", 6},  {"obj_x86_64.o", 7},  {"obj_i386.o", 7},
      {"be32", 4},             {"segments", 24},     {"function_starts_damaged", 7},
      {"empty_tables", 3},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = testing::read_fixture("macho/" + c.fixture);
    Node root;
    {
      // Producers run after the planning state, the unsupported items included, is gone.
      UnsupportedItems unsupported;
      root = dir_node(c.fixture, build_macho_tree(testing::parse_thin(file), unsupported));
    }
    size_t dumps = 0;
    expect_dumps_match_file(child_at(root, {"02 Segments"}), file, c.fixture, dumps);
    EXPECT_EQ(dumps, c.dumps) << c.fixture;
  }
}

}  // namespace
}  // namespace tessel
