/*
 * Checks the text produced for Mach-O section headers, NUL-separated string sections, string table
 * lookups and symbol table entries. Most tests run a table of cases through one formatter and
 * compare whole texts, or a run of adjacent lines where just one part matters. Inputs are either
 * built by hand from small helpers or decoded from binary fixtures by parse_macho, so the second
 * kind also covers the path from file bytes through the parsed view to the text. A fixture's bytes
 * must stay alive as long as its view is used, which is why the two travel together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/text.hpp"
#include "macho/text/section_text.hpp"
#include "macho/text/symbol_text.hpp"
#include "macho/read/view.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::read_fixture;

// Hands over the pointer and length without looking for a NUL, so embedded NULs survive as long as
// the caller built the string_view with an explicit count. The characters must outlive the use of
// the result: callers pass literals, or a named string declared before the table that reads it.
Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Copies without a length check, so a name may have at most 16 characters. The field starts
// zero-filled, which makes a shorter name NUL-padded, while one of exactly 16 has no NUL at all.
Name16 name16(std::string_view name) {
  Name16 field{};
  std::copy(name.begin(), name.end(), field.begin());
  return field;
}

// A parsed fixture together with the bytes the view points into.
struct ParsedFixture {
  std::vector<uint8_t> bytes;
  MachoView view;

  // The byte lookup is dereferenced untested, so call this just for fixtures that parsed and whose
  // string table range lies within the file.
  StringTable strings() const { return StringTable(*view.file.bytes(view.strings)); }
  Bytes section_bytes(size_t index) const {
    // at() throws on a bad index instead of reading past the list. The section's file offset and
    // size then select its contents, so the section must have bytes in the file.
    const MachoSection& section = view.sections.at(index);
    return *view.file.bytes(section.offset, section.size);
  }
};

// A parse error is recorded as a non-fatal failure and the fixture comes back with the view it was
// initialised with. Callers therefore need their own ASSERT on the index before they touch a
// section or symbol.
ParsedFixture parse_fixture(const std::string& name, bool is64) {
  ParsedFixture fixture{read_fixture("macho/" + name), {}};
  // Parses the bytes already stored in the fixture, not a temporary, because the view points into
  // them. Returning the fixture moves the vector or builds it in place, and either way its heap
  // buffer keeps its address. Copying a ParsedFixture would leave the copy's view pointing at the
  // source's bytes.
  auto parsed = parse_macho(fixture.bytes, is64);
  if (!parsed.ok()) {
    ADD_FAILURE() << name << ": " << parsed.error().message;
    return fixture;
  }
  fixture.view = *parsed;
  return fixture;
}

// ---- Section header text ----

MachoSection code_section() {
  MachoSection section;
  section.sectname = name16("__text");
  section.segname = name16("__TEXT");
  section.addr = 0x100000f50;
  section.size = 0x2a;
  section.offset = 3920;
  section.align = 4;
  section.flags = 0x80000400;
  return section;
}

// align stays at its default so that the text shows 2^0 (1). The flags value 0x2 has a type but no
// attribute bits, which is the case that prints "(none)".
MachoSection string_section() {
  MachoSection section;
  section.sectname = name16("__cstring");
  section.segname = name16("__TEXT");
  section.addr = 0x1f94;
  section.size = 0xd;
  section.offset = 8084;
  section.flags = 0x2;
  return section;
}

// Compares complete texts, so an extra, missing or reordered line fails. The symbolic switch
// trades the single flags line for a type line and an attributes line, and the 64-bit layout adds
// reserved3 at the end. Labels are right-aligned to ten columns, the width of "attributes".
TEST(SectionText, WholeTextsInBothModesAndLayouts) {
  struct Case {
    const char* name;
    MachoSection section;
    bool is64;
    bool symbolic;
    const char* text;
  };
  const Case cases[] = {
      {"64-bit code, symbolic", code_section(), true, true,
       "  sectname __text\n"
       "   segname __TEXT\n"
       "      addr 0x00000100000f50\n"
       "      size 0x0000000000002a\n"
       "    offset 3920\n"
       "     align 2^4 (16)\n"
       "    reloff 0\n"
       "    nreloc 0\n"
       "      type S_REGULAR\n"
       "attributes PURE_INSTRUCTIONS SOME_INSTRUCTIONS\n"
       " reserved1 0\n"
       " reserved2 0\n"
       " reserved3 0\n"},
      {"64-bit code, numeric", code_section(), true, false,
       "  sectname __text\n"
       "   segname __TEXT\n"
       "      addr 0x00000100000f50\n"
       "      size 0x0000000000002a\n"
       "    offset 3920\n"
       "     align 2^4 (16)\n"
       "    reloff 0\n"
       "    nreloc 0\n"
       "     flags 0x80000400\n"
       " reserved1 0\n"
       " reserved2 0\n"
       " reserved3 0\n"},
      {"32-bit strings, symbolic", string_section(), false, true,
       "  sectname __cstring\n"
       "   segname __TEXT\n"
       "      addr 0x00000000001f94\n"
       "      size 0x0000000000000d\n"
       "    offset 8084\n"
       "     align 2^0 (1)\n"
       "    reloff 0\n"
       "    nreloc 0\n"
       "      type S_CSTRING_LITERALS\n"
       "attributes (none)\n"
       " reserved1 0\n"
       " reserved2 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(section_text(c.section, c.is64, c.symbolic), c.text);
  }
}

// Gives each of these fields a different value, since the zeros in the whole-text cases could not
// reveal two swapped fields. The largest 32-bit number in reserved3 would show as -1 if it were
// printed as signed.
TEST(SectionText, ReservedFieldsKeepTheirOwnValues) {
  MachoSection section = code_section();
  section.reloff = 748;
  section.nreloc = 7;
  section.reserved1 = 3;
  section.reserved2 = 12;
  section.reserved3 = 4294967295;
  const std::string text = section_text(section, true, false);
  EXPECT_NE(text.find("    reloff 748\n    nreloc 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" reserved1 3\n reserved2 12\n reserved3 4294967295\n"), std::string::npos) << text;
}

TEST(SectionText, NameFields) {
  struct Case {
    const char* name;
    Name16 sectname;
    Name16 segname;
    const char* lines;
  };
  // The first two cases have no NUL in the full field, so reading must stop at byte 16. In the
  // third, 0xff ends the section name and drops the "cd" behind it, and 0xc3 is a lead byte with
  // no continuation. That literal is split because "\xffcd" would be read as one hex escape. An
  // empty name still leaves the space after its label.
  const Case cases[] = {
      {"a section name filling all 16 bytes", name16("__abcdefghijklmn"), name16("__DATA"),
       "  sectname __abcdefghijklmn\n   segname __DATA\n"},
      {"a segment name filling all 16 bytes", name16("__x"), name16("__SEGMENT_NAME__"),
       "  sectname __x\n   segname __SEGMENT_NAME__\n"},
      {"cut before an invalid UTF-8 byte", name16("__ab\xff" "cd"), name16("__T\xc3"),
       "  sectname __ab\n   segname __T\n"},
      {"multi-byte UTF-8 kept", name16("__\xc3\xa9t\xc3\xa9"), name16(""),
       "  sectname __\xc3\xa9t\xc3\xa9\n   segname \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachoSection section = code_section();
    section.sectname = c.sectname;
    section.segname = c.segname;
    const std::string text = section_text(section, true, true);
    // The names are the first two lines, so a prefix check is enough and the rest of the header is
    // free to vary.
    EXPECT_TRUE(text.starts_with(c.lines)) << text;
  }
}

// The padding is to 14 hex digits in both layouts: 0xffffffff has 8 digits and gets six zeros in
// front. Fourteen is a minimum, not a limit, so 0x123456789abcdef0 keeps all 16 of its digits, and
// 0x10000000000000, with exactly 14, gets no padding.
TEST(SectionText, AddressAndSizeAreZeroFilledButNeverCut) {
  struct Case {
    uint64_t addr;
    uint64_t size;
    bool is64;
    const char* lines;
  };
  const Case cases[] = {
      {0xffffffff, 0, false, "      addr 0x000000ffffffff\n      size 0x00000000000000\n"},
      {0, 0xffffffff, false, "      addr 0x00000000000000\n      size 0x000000ffffffff\n"},
      {0x123456789abcdef0, 0x00ffffffffffffff, true,
       "      addr 0x123456789abcdef0\n      size 0xffffffffffffff\n"},
      {0xffffffffffffffff, 0x10000000000000, true,
       "      addr 0xffffffffffffffff\n      size 0x10000000000000\n"},
  };
  for (const Case& c : cases) {
    MachoSection section = code_section();
    section.addr = c.addr;
    section.size = c.size;
    const std::string text = section_text(section, c.is64, false);
    EXPECT_NE(text.find(c.lines), std::string::npos) << text;
  }
}

// The power is written out for exponents 0 to 63. From 32 on it needs a 64-bit shift, and 63 needs
// an unsigned result. At 64 and above the shift would be undefined in C++, so the text says "out
// of range" but still prints the exponent as stored.
TEST(SectionText, AlignmentLine) {
  struct Case {
    uint32_t align;
    const char* line;
  };
  const Case cases[] = {
      {0, "     align 2^0 (1)\n"},
      {15, "     align 2^15 (32768)\n"},
      {30, "     align 2^30 (1073741824)\n"},
      {31, "     align 2^31 (2147483648)\n"},
      {32, "     align 2^32 (4294967296)\n"},
      {40, "     align 2^40 (1099511627776)\n"},
      {63, "     align 2^63 (9223372036854775808)\n"},
      {64, "     align 2^64 (out of range)\n"},
      {4294967295, "     align 2^4294967295 (out of range)\n"},
  };
  for (const Case& c : cases) {
    MachoSection section = code_section();
    section.align = c.align;
    // The alignment line must not depend on how the flags are shown.
    for (bool symbolic : {true, false}) {
      const std::string text = section_text(section, true, symbolic);
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
  }
}

// Each expected text includes the nreloc line before and the reserved1 line after, which pins the
// position as well as the wording. For 0x6800000b, the low byte 0x0b is S_COALESCED, and
// 0x68000000 splits into 0x40000000, 0x20000000 and 0x08000000, the three names in printed order.
// An unknown type such as 0xff gets a fixed phrase. In numeric mode the flags are not padded, so
// zero is 0x0.
TEST(SectionText, FlagsLinesSitBetweenRelocationsAndReservedFields) {
  struct Case {
    uint32_t flags;
    bool symbolic;
    const char* lines;
  };
  const Case cases[] = {
      // Attribute bits without a name leave the attributes line empty.
      {0x00010000, true, "    nreloc 0\n      type S_REGULAR\nattributes \n reserved1 0\n"},
      {0x6800000b, true,
       "    nreloc 0\n      type S_COALESCED\n"
       "attributes NO_TOC STRIP_STATIC_SYMS LIVE_SUPPORT\n reserved1 0\n"},
      {0x000000ff, true, "    nreloc 0\n      type unsupported section type\nattributes (none)\n reserved1 0\n"},
      {0x00000000, false, "    nreloc 0\n     flags 0x0\n reserved1 0\n"},
      {0x6800000b, false, "    nreloc 0\n     flags 0x6800000b\n reserved1 0\n"},
  };
  for (const Case& c : cases) {
    MachoSection section = code_section();
    section.flags = c.flags;
    const std::string text = section_text(section, false, c.symbolic);
    EXPECT_NE(text.find(c.lines), std::string::npos) << text;
  }
}

// Expected values as llvm-otool -l shows them for these fixtures.
TEST(SectionText, FixtureSectionsAsTheReaderDecodesThem) {
  struct Case {
    const char* fixture;
    bool is64;
    size_t index;
    bool symbolic;
    const char* text;
  };
  const Case cases[] = {
      {"exe_x86_64", true, 0, true,
       "  sectname __text\n"
       "   segname __TEXT\n"
       "      addr 0x000001000005e0\n"
       "      size 0x0000000000002b\n"
       "    offset 1504\n"
       "     align 2^4 (16)\n"
       "    reloff 0\n"
       "    nreloc 0\n"
       "      type S_REGULAR\n"
       "attributes PURE_INSTRUCTIONS SOME_INSTRUCTIONS\n"
       " reserved1 0\n"
       " reserved2 0\n"
       " reserved3 0\n"},
      {"exe_arm64", true, 1, false,
       "  sectname __stubs\n"
       "   segname __TEXT\n"
       "      addr 0x000001000005d4\n"
       "      size 0x0000000000000c\n"
       "    offset 1492\n"
       "     align 2^2 (4)\n"
       "    reloff 0\n"
       "    nreloc 0\n"
       "     flags 0x80000408\n"
       " reserved1 1\n"
       " reserved2 12\n"
       " reserved3 0\n"},
      {"obj_i386.o", false, 0, false,
       "  sectname __text\n"
       "   segname __TEXT\n"
       "      addr 0x00000000000000\n"
       "      size 0x00000000000048\n"
       "    offset 544\n"
       "     align 2^4 (16)\n"
       "    reloff 748\n"
       "    nreloc 7\n"
       "     flags 0x80000400\n"
       " reserved1 0\n"
       " reserved2 0\n"},
      {"obj_i386.o", false, 2, true,
       "  sectname __cstring\n"
       "   segname __TEXT\n"
       "      addr 0x0000000000004c\n"
       "      size 0x00000000000006\n"
       "    offset 620\n"
       "     align 2^0 (1)\n"
       "    reloff 0\n"
       "    nreloc 0\n"
       "      type S_CSTRING_LITERALS\n"
       "attributes (none)\n"
       " reserved1 0\n"
       " reserved2 0\n"},
      {"be32", false, 0, true,
       "  sectname __text\n"
       "   segname __TEXT\n"
       "      addr 0x00000000001100\n"
       "      size 0x00000000000010\n"
       "    offset 256\n"
       "     align 2^2 (4)\n"
       "    reloff 0\n"
       "    nreloc 0\n"
       "      type S_REGULAR\n"
       "attributes PURE_INSTRUCTIONS SOME_INSTRUCTIONS\n"
       " reserved1 0\n"
       " reserved2 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " section " + std::to_string(c.index));
    const ParsedFixture fixture = parse_fixture(c.fixture, c.is64);
    // Ends the test before the unchecked indexing below, which also covers a fixture that failed
    // to parse.
    ASSERT_LT(c.index, fixture.view.sections.size());
    EXPECT_EQ(section_text(fixture.view.sections[c.index], c.is64, c.symbolic), c.text);
  }
}

// ---- C-string lists ----

TEST(CstringList, SplitsAtEveryNul) {
  struct Case {
    const char* name;
    std::string_view contents;
    const char* text;
  };
  const Case cases[] = {
      {"a final NUL adds an empty last line", {"abc\0def\0", 8}, "abc\ndef\n"},
      {"no NUL at all", "abc", "abc"},
      {"empty contents", "", ""},
      {"only a NUL", {"\0", 1}, "\n"},
      {"two NULs in a row give an empty line", {"a\0\0b", 4}, "a\n\nb"},
      {"leading NUL", {"\0x\0", 3}, "\nx\n"},
      {"each part is cut before its own invalid byte", {"ab\xff" "cd\0ef\xc3\0gh", 12}, "ab\nef\ngh"},
      {"multi-byte characters are kept", {"h\xc3\xa9\0\xe2\x82\xac", 7}, "h\xc3\xa9\n\xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cstring_list_text(as_bytes(c.contents)), c.text);
  }
}

TEST(CstringList, AppendsAfterWhatIsAlreadyThere) {
  StringSink sink;
  // The reference is taken before the appends and read after them, so it must keep naming the
  // string that the sink writes to.
  std::string& out = sink.out();
  out = "before|";
  append_nul_separated_lines(sink, as_bytes({"one\0two", 7}));
  // The first append ends in "two" without a newline. The line break before "three" comes from
  // this input's leading NUL, so two calls give the same text as one call on the joined bytes.
  append_nul_separated_lines(sink, as_bytes({"\0three\0", 7}));
  EXPECT_EQ(out, "before|one\ntwo\nthree\n");
}

TEST(CstringList, FixtureStringSections) {
  struct Case {
    const char* fixture;
    bool is64;
    size_t index;
  };
  const Case cases[] = {{"obj_x86_64.o", true, 2}, {"exe_arm64", true, 3}, {"obj_i386.o", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const ParsedFixture fixture = parse_fixture(c.fixture, c.is64);
    ASSERT_LT(c.index, fixture.view.sections.size());
    // Confirms that the index still selects the string section, so a regenerated fixture with
    // another section order fails here with a clear cause.
    ASSERT_EQ(name_field_text(fixture.view.sections[c.index].sectname), "__cstring");
    EXPECT_EQ(cstring_list_text(fixture.section_bytes(c.index)), "hello\n");
  }
}

// ---- String tables ----

TEST(StringTable, NamesRunToTheNextNulInsideTheTable) {
  // The count of 16 leaves out the literal's own terminator. With it included, "tail" would become
  // a readable name.
  const StringTable table(as_bytes({" \0_main\0\xff_x\0tail", 16}));
  struct Case {
    uint64_t offset;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {0, " "},
      {1, ""},
      {2, "_main"},
      {4, "ain"},
      {8, "\xff_x"},
      {11, ""},
      {12, std::nullopt},  // "tail" has no NUL after it
      {15, std::nullopt},
      {16, std::nullopt},  // the table's size
      {17, std::nullopt},
      {0xffffffff, std::nullopt},
      {0xffffffffffffffff, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::optional<Bytes> name = table.at(c.offset);
    // Stops on a mismatch, so once the name is known to be present, the expected value can be
    // dereferenced too.
    ASSERT_EQ(name.has_value(), c.name.has_value());
    if (name) {
      EXPECT_EQ(as_text(*name), *c.name);
    }
  }
}

// Without any NUL, even an offset inside the table has no name. 99999 is the last valid byte of
// the long table, so the search there starts on its final character.
TEST(StringTable, NoTableOrNoNulReadsNothing) {
  EXPECT_FALSE(StringTable().at(0));
  EXPECT_FALSE(StringTable(Bytes()).at(0));
  const std::string no_nul(100000, 'a');
  const StringTable table(as_bytes(no_nul));
  for (uint64_t offset : {0u, 1u, 99999u}) EXPECT_FALSE(table.at(offset)) << offset;
}

// ---- Symbol entries ----

TEST(NlistText, SymbolicAndNumericTexts) {
  // The written bytes number 22, and the 23rd is the literal's own terminator. Names start at
  // offsets 2, 8 and 16, while offset 1 is a NUL and so an empty name.
  const StringTable strings(as_bytes({" \0_main\0_printf\0ab\xff" "cd\0", 23}));
  struct Case {
    const char* name;
    MachoSymbol symbol;
    const char* section;
    bool symbolic;
    const char* text;
  };
  // The symbol's values are in the order of the printed lines: n_strx, n_type, n_sect, n_desc,
  // n_value. Type 0x0f is N_SECT (0x0e) plus N_EXT (0x01), and 0x1f adds N_PEXT (0x10). In 0x24 a
  // debugging bit is set, so N_STAB stands alone and the other bits are not decoded. The section
  // text is printed as the caller gave it, even where it is just a number in symbolic mode. A name
  // that is a single space is quoted to make it visible, but an empty one is not.
  const Case cases[] = {
      {"external function", {2, 0x0f, 1, 0, 4294971216}, "__TEXT,__text", true,
       "n_strx  _main\nn_type  N_SECT N_EXT\nn_sect  __TEXT,__text\nn_desc  0\nn_value 4294971216\n"},
      {"external function, numeric", {2, 0x0f, 1, 0, 4294971216}, "1", false,
       "n_strx  2\nn_type  15\nn_sect  1\nn_desc  0\nn_value 4294971216\n"},
      {"undefined external", {8, 0x01, 0, 256, 0}, "NO_SECT", true,
       "n_strx  _printf\nn_type  N_UNDF N_EXT\nn_sect  NO_SECT\nn_desc  256\nn_value 0\n"},
      {"debugging entry", {2, 0x24, 1, 0, 0}, "__TEXT,__text", true,
       "n_strx  _main\nn_type  N_STAB\nn_sect  __TEXT,__text\nn_desc  0\nn_value 0\n"},
      {"type field without a name", {2, 0x04, 0, 0, 0}, "NO_SECT", true,
       "n_strx  _main\nn_type  unsupported?\nn_sect  NO_SECT\nn_desc  0\nn_value 0\n"},
      {"private external", {2, 0x1f, 3, 0, 0}, "__DATA,__data", true,
       "n_strx  _main\nn_type  N_SECT N_PEXT N_EXT\nn_sect  __DATA,__data\nn_desc  0\nn_value 0\n"},
      {"largest desc, widened 32-bit value", {2, 0x0e, 200, 0xffff, 0xfffff000}, "200", true,
       "n_strx  _main\nn_type  N_SECT\nn_sect  200\nn_desc  65535\nn_value 4294963200\n"},
      {"largest 64-bit value", {2, 0x0e, 1, 0, 0xffffffffffffffff}, "1", false,
       "n_strx  2\nn_type  14\nn_sect  1\nn_desc  0\nn_value 18446744073709551615\n"},
      {"name cut before an invalid byte", {16, 0x0e, 1, 0, 0}, "1", true,
       "n_strx  ab\nn_type  N_SECT\nn_sect  1\nn_desc  0\nn_value 0\n"},
      {"offset 0 names the table's leading space, which is quoted", {0, 0x0e, 1, 0, 0}, "1", true,
       "n_strx  \" \"\nn_type  N_SECT\nn_sect  1\nn_desc  0\nn_value 0\n"},
      {"empty name", {1, 0x0e, 1, 0, 0}, "1", true,
       "n_strx  \nn_type  N_SECT\nn_sect  1\nn_desc  0\nn_value 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nlist_text(c.symbol, c.section, strings, c.symbolic), c.text);
  }
}

// Symbolic mode needs the name, so a failed lookup gives no text for the entire entry, not a
// partial one. Numeric mode prints the offset itself and works even without a table.
TEST(NlistText, UnreadableNameIsNothingInSymbolicModeOnly) {
  // The length 6 stops right after "_b", so the name at offset 4 has no NUL inside the table.
  const StringTable strings(as_bytes({"\0_a\0_b", 6}));
  struct Case {
    const char* name;
    // Held by reference, so both tables must be declared before the cases and outlive them.
    const StringTable& strings;
    uint32_t n_strx;
  };
  const StringTable none;
  const Case cases[] = {
      {"no string table", none, 0},
      {"no NUL after the name", strings, 4},
      {"offset at the table's end", strings, 6},
      {"offset beyond the table", strings, 0xffffffff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MachoSymbol symbol{c.n_strx, 0x0f, 1, 0, 16};
    EXPECT_EQ(nlist_text(symbol, "__TEXT,__text", c.strings, true), std::nullopt);
    EXPECT_EQ(nlist_text(symbol, "1", c.strings, false),
              "n_strx  " + std::to_string(c.n_strx) + "\nn_type  15\nn_sect  1\nn_desc  0\nn_value 16\n");
  }
}

// Expected values as llvm-readobj --symbols shows them for these fixtures.
TEST(NlistText, FixtureSymbols) {
  struct Case {
    const char* fixture;
    bool is64;
    size_t index;
    const char* section;
    bool symbolic;
    const char* text;
  };
  const Case cases[] = {
      {"exe_x86_64", true, 1, "__TEXT,__text", true,
       "n_strx  _main\nn_type  N_SECT N_EXT\nn_sect  __TEXT,__text\nn_desc  0\nn_value 4294968816\n"},
      {"exe_x86_64", true, 1, "1", false,
       "n_strx  17\nn_type  15\nn_sect  1\nn_desc  0\nn_value 4294968816\n"},
      {"exe_x86_64", true, 4, "__TEXT,__text", true,
       "n_strx  __mh_execute_header\nn_type  N_SECT N_EXT\nn_sect  __TEXT,__text\nn_desc  16\n"
       "n_value 4294967296\n"},
      {"exe_x86_64", true, 5, "NO_SECT", true,
       "n_strx  _puts\nn_type  N_UNDF N_EXT\nn_sect  NO_SECT\nn_desc  256\nn_value 0\n"},
      // A big-endian 32-bit file.
      {"be32", false, 1, "__TEXT,__text", true,
       "n_strx  _start\nn_type  N_SECT N_EXT\nn_sect  __TEXT,__text\nn_desc  0\nn_value 4368\n"},
      {"be32", false, 2, "__TEXT,__text", true,
       "n_strx  \nn_type  N_SECT N_EXT\nn_sect  __TEXT,__text\nn_desc  0\nn_value 4400\n"},
      {"be32", false, 1, "1", false, "n_strx  7\nn_type  15\nn_sect  1\nn_desc  0\nn_value 4368\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " symbol " + std::to_string(c.index));
    const ParsedFixture fixture = parse_fixture(c.fixture, c.is64);
    ASSERT_LT(c.index, fixture.view.symbols.size());
    // The string table is taken from the same fixture as the symbol, since n_strx has meaning only
    // within its own file.
    EXPECT_EQ(nlist_text(fixture.view.symbols[c.index], c.section, fixture.strings(), c.symbolic), c.text);
  }
}

}  // namespace
}  // namespace tessel
