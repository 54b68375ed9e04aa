/*
 * Checks how ELF relocation sections are decoded and printed, using both fixture files and small
 * ELF files built in memory. The fixture tests parse a file, build its tree and compare the text
 * found there with expected lines. The crafted tests fill a Crafted, alter it where the case asks
 * for that, then decode its section with relocation_section and print it through text_of or
 * rows_of. Packed Android input takes the same path once sleb has encoded its numbers. The bit
 * layout of the info word and the recording of unnamed types are tested through
 * decode_relocation_info and record_relocation_unsupported.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "elf/tree/elf_tree.hpp"
#include "elf/text/relocation_text.hpp"
#include "elf/read/relocations.hpp"
#include "elf_test_support.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::contents_of;
using testing::read_fixture;

// ---- Rows of the fixtures, checked against `readelf -rW` ----

struct FixtureCase {
  const char* fixture;
  // Must match the tree's label, index included. The index has two digits for some fixtures and
  // one for others, as in "03 .rela.text" and "3 .rela.text".
  const char* section;
  // Selects the rendering to check: the table under "relocations.human_readable" or the field
  // blocks under "relocations.raw".
  const char* file;
  // The first lines of the file; readelf shows the same offsets, info, types, symbol
  // values, names (without version suffix) and addends (in hex, without "0x").
  std::string head;
};

// Returns the first `count` lines without the newline that ends the last of them, or the whole
// text when it has fewer. For "a\nb\nc" and 2, the newlines are found at 1 and 3, giving "a\nb".
std::string head_lines(const std::string& text, size_t count) {
  size_t end = 0;
  // The first search starts at 0 so that a newline in that position counts; later ones start one
  // past the previous hit, or they would find the same newline again.
  for (size_t i = 0; i < count && end != std::string::npos; ++i) end = text.find('\n', end + (i ? 1 : 0));
  return end == std::string::npos ? text : text.substr(0, end);
}

// Counts a last line without a newline. A head that does end in a newline counts one line more, so
// head_lines then also takes in whatever line follows it in the text, and extra output makes the
// comparison fail.
size_t line_count(const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; }

TEST(ElfRelocations, RowsMatchReadelf) {
  // The RELR rows trace as follows. 0x3390 is even, so it is an address, and bitmaps start at the
  // next word, 0x3398. Bitmap 0x17 has bits 1, 2 and 4 set besides its marker bit 0, which stand
  // for words 0, 1 and 3: 0x3398, 0x33a0 and 0x33b0. The next bitmap starts 63 words on, at
  // 0x3590; bits 18 and 19 of 0xc0001 give words 17 and 18, 0x3618 and 0x3620.
  const FixtureCase cases[] = {
      // A negative addend, section symbols and the 64-bit layout.
      {"elf/relocs_x86_64.o", "08 .rela.eh_frame", "relocations.human_readable",
       "   Num: Offset             Info               Type                    Sym. Value         Sym. Name + Addend\n"
       "     0: 0x0000000000000020 0x0000000200000002 R_X86_64_PC32           0x0000000000000000 .text + 0x0\n"
       "     1: 0x0000000000000034 0x0000000200000002 R_X86_64_PC32           0x0000000000000000 .text + 0x10"},
      {"elf/relocs_x86_64.o", "03 .rela.text", "relocations.human_readable",
       "   Num: Offset             Info               Type                    Sym. Value         Sym. Name + Addend\n"
       "     0: 0x0000000000000006 0x000000040000002a R_X86_64_REX_GOTPCRELX  0x0000000000000000 counter - 0x4"},
      // SHT_REL of a 32-bit file: r_sym = info >> 8, no addend column.
      {"elf/relocs_arm.o", "03 .rel.text", "relocations.human_readable",
       "   Num: Offset     Info       Type                    Sym. Value Sym. Name\n"
       "     0: 0x00000018 0x00000a60 R_ARM_GOT_PREL          0x00000000 counter"},
      {"elf/relocs_i386.o", "03 .rel.text", "relocations.human_readable",
       "   Num: Offset     Info       Type                    Sym. Value Sym. Name\n"
       "     0: 0x00000010 0x0000040a R_386_GOTPC             0x00000000 _GLOBAL_OFFSET_TABLE_\n"
       "     1: 0x00000016 0x0000052b R_386_GOT32X            0x00000000 counter"},
      // Three types per entry; Info in field order although the file is little endian.
      {"elf/relocs_mips64el.o", "03 .rela.text", "relocations.human_readable",
       "   Num: Offset             Info               Type                    Sym. Value         Sym. Name + Addend\n"
       "     0: 0x0000000000000000 0x0000000200051807 R_MIPS_GPREL16/R_MIPS_SUB/R_MIPS_HI16 0x0000000000000000 add + 0x0\n"
       "     1: 0x0000000000000008 0x0000000200061807 R_MIPS_GPREL16/R_MIPS_SUB/R_MIPS_LO16 0x0000000000000000 add + 0x0\n"
       "     2: 0x0000000000000010 0x0000000300000013 R_MIPS_GOT_DISP/R_MIPS_NONE/R_MIPS_NONE 0x0000000000000000 counter + 0x0"},
      // The raw block keeps r_info as stored.
      {"elf/relocs_mips64el.o", "03 .rela.text", "relocations.raw",
       "r_offset:  0x0\nr_info:    0x718050000000002\nr_sym:     0x2\nr_ssym:    0x0\nr_type:    0x7\n"
       "r_type2:   0x18\nr_type3:   0x5\nr_addend:  0x0\n---"},
      {"elf/relocs_loongarch64.o", "2 .rela.text", "relocations.human_readable",
       "   Num: Offset             Info               Type                    Sym. Value         Sym. Name + Addend\n"
       "     0: 0x0000000000000000 0x0000000200000047 R_LARCH_PCALA_HI20      0x0000000000000000 counter + 0x0\n"
       "     1: 0x0000000000000004 0x0000000200000048 R_LARCH_PCALA_LO12      0x0000000000000000 counter + 0x0\n"
       "     2: 0x0000000000000008 0x0000000100000042 R_LARCH_B26             0x0000000000000000 add + 0x0\n"
       "     3: 0x000000000000000c 0x0000000200000002 R_LARCH_64              0x0000000000000000 counter - 0x8"},
      {"elf/relocs_powerpc64le.o", "03 .rela.text", "relocations.human_readable",
       "   Num: Offset             Info               Type                    Sym. Value         Sym. Name + Addend\n"
       "     0: 0x0000000000000000 0x00000005000000fc R_PPC64_REL16_HA        0x0000000000000000 .TOC. + 0x0\n"
       "     1: 0x0000000000000004 0x00000005000000fa R_PPC64_REL16_LO        0x0000000000000000 .TOC. + 0x4"},
      {"elf/relocs_s390x.o", "3 .rela.text", "relocations.human_readable",
       "   Num: Offset             Info               Type                    Sym. Value         Sym. Name + Addend\n"
       "     0: 0x0000000000000002 0x000000030000001a R_390_GOTENT            0x0000000000000000 counter + 0x2"},
      // Without a symbol only the addend is shown.
      {"elf/x86_64_pie", "10 .rela.dyn", "relocations.human_readable",
       "   Num: Offset             Info               Type                    Sym. Value         Sym. Name + Addend\n"
       "     0: 0x0000000000003e00 0x0000000000000008 R_X86_64_RELATIVE                          0x1120"},
      // An address, a bitmap after it and a bitmap continuing 63 words further.
      {"elf/relocs_relr_pie", "05 .relr.dyn", "relocations.human_readable",
       "   Num: Offset\n     0: 0x0000000000003390\n     1: 0x0000000000003398\n     2: 0x00000000000033a0\n"
       "     3: 0x00000000000033b0\n     4: 0x0000000000003618\n     5: 0x0000000000003620"},
      {"elf/relocs_relr_pie", "05 .relr.dyn", "relocations.raw",
       "relr:      0x3390\n---\nrelr:      0x17\n---\nrelr:      0xc0001\n"},
  };
  for (const FixtureCase& c : cases) {
    std::vector<uint8_t> bytes = read_fixture(c.fixture);
    auto parsed = testing::parse_elf_file(bytes);
    ASSERT_TRUE(parsed.ok()) << c.fixture;
    auto elf = std::make_shared<const ElfView>(std::move(parsed).value());
    UnsupportedItems unsupported;
    // Building the tree also fills `unsupported`, so the items have to be read after this call.
    Node root = dir_node("root", build_elf_tree(elf, unsupported));
    std::string text = contents_of(child_at(root, {"02 Section Headers", c.section, c.file}));
    // Compares as many lines as the head has, so a case can list the first rows of a long section
    // and leave out the rest.
    EXPECT_EQ(head_lines(text, line_count(c.head)), c.head) << c.fixture << " " << c.section << " " << c.file;
    for (const std::string& item : unsupported.items()) {
      // An item mentioning r_type would mean that the fixture holds a relocation type without a
      // name. Other unsupported items are allowed here.
      EXPECT_EQ(item.find("r_type"), std::string::npos) << c.fixture << ": " << item;
    }
  }
}

// Checks the type of the section itself instead of its entries: the header text must name it, and
// the number must not be reported as unsupported.
TEST(ElfRelocations, RelrSectionTypeIsNamed) {
  std::vector<uint8_t> bytes = read_fixture("elf/relocs_relr_pie");
  auto parsed = testing::parse_elf_file(bytes);
  ASSERT_TRUE(parsed.ok());
  UnsupportedItems unsupported;
  Node root = dir_node("root", build_elf_tree(std::make_shared<const ElfView>(std::move(parsed).value()),
                                              unsupported));
  std::string header = contents_of(child_at(root, {"02 Section Headers", "05 .relr.dyn", "section_header.human_readable"}));
  EXPECT_NE(header.find("sh_type:       SHT_RELR\n"), std::string::npos) << header;
  // 0x3e is the x86-64 machine number and 0x13 is the number of SHT_RELR.
  EXPECT_TRUE(unsupported.items().count("elf e_machine: 0x3e sh_type: 0x13") == 0);
}

// ---- Crafted sections ----

// One ELF file in memory: section 1 a symbol table of two symbols, section 2 a code
// section, section 3 the relocation section under test, whose bytes are `entries`.
struct Crafted {
  // The entries start at the first byte, since craft sets no section offset.
  std::vector<uint8_t> bytes;
  // A string table: offset 0 is the empty name and offset 1 is "foo", which the crafted symbol
  // refers to with `.name = 1`.
  std::vector<uint8_t> names = {0, 'f', 'o', 'o', 0};
  ElfView elf;
  // The header handed to relocation_section. elf.sections[3] holds a separate copy, so a change
  // made here does not reach that one by itself.
  ElfSectionHeader section;
};

// Appends the low `size` bytes of `value` in the given byte order. With size 4, 0x102 becomes 02
// 01 00 00 in little endian and 00 00 01 02 in big endian. `size` may be at most 8, because a
// larger one would shift by 64 bits or more.
void put_word(std::vector<uint8_t>& out, uint64_t value, size_t size, bool big_endian) {
  for (size_t i = 0; i < size; ++i) {
    const size_t shift = big_endian ? (size - 1 - i) * 8 : i * 8;
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

// `words` are laid out as words of the class (RELR, or REL/RELA entries field by field).
std::unique_ptr<Crafted> craft(uint32_t type, std::vector<uint64_t> words, bool is64 = true,
                               uint16_t machine = EM_X86_64, bool big_endian = false) {
  // Kept on the heap and returned by pointer, so `bytes` and `names` stay at the same address when
  // a case is moved into its table.
  auto c = std::make_unique<Crafted>();
  // A 64-bit RELA entry takes three words: {0x10, 0x100000001, 8} gives 24 bytes with offset 0x10,
  // symbol 1, type 1 and addend 8. The reader and the section size below are both made from the
  // finished bytes.
  for (uint64_t word : words) put_word(c->bytes, word, is64 ? 8 : 4, big_endian);
  c->elf.is64 = is64;
  c->elf.header.machine = machine;
  c->elf.file = ByteReader(c->bytes, big_endian);
  // Index 0 is left as the null section, so the symbol table, the code and the relocations get
  // indexes 1, 2 and 3.
  c->elf.sections.resize(4);
  c->elf.sections[1].type = SHT_SYMTAB;
  c->elf.sections[2].type = SHT_PROGBITS;
  ElfSymbolTable symbols;
  // Symbol 0 is the null symbol. Symbol 1 is foo, a global function (info 0x12) in section 2, and
  // its value 0x40 is what the rows show under "Sym. Value".
  symbols.symbols = {ElfSymbol{}, ElfSymbol{.name = 1, .info = 0x12, .shndx = 2, .value = 0x40}};
  symbols.strings = StringTable(c->names);
  c->elf.symtab = std::move(symbols);
  c->section.type = type;
  c->section.size = c->bytes.size();
  // The result of relocation_kind is dereferenced unchecked, so `type` must be one that it has a
  // kind for.
  c->section.entsize = relocation_entry_size(*relocation_kind(type), is64);
  c->section.link = 1;
  // Copied last, once the type, size, entry size and link are set.
  c->elf.sections[3] = c->section;
  return c;
}

// Decodes the section afresh on each call, so changes made to the Crafted beforehand show up in
// the text. `human` chooses between the table and the raw blocks.
std::string text_of(const Crafted& c, bool human) {
  ElfRelocationSection section = relocation_section(c.elf, c.section);
  StringSink sink;
  append_relocations(sink, section, c.elf, human);
  return sink.out();
}

// The rows of the human-readable text without its title.
std::string rows_of(const Crafted& c) {
  // Error lines come below the title too and are therefore kept. A text of one line gives an empty
  // string.
  std::string text = text_of(c, true);
  size_t end = text.find('\n');
  return end == std::string::npos ? "" : text.substr(end + 1);
}

struct HostileCase {
  const char* what;
  std::unique_ptr<Crafted> crafted;
  // Runs on the finished Crafted just before it is printed. A plain function pointer is enough
  // because the lambdas capture nothing.
  void (*damage)(Crafted&);
  std::string rows;
};

TEST(ElfRelocations, HostileSectionsGiveErrorRows) {
  // Info 0x100000001 holds symbol 1 in its upper half and type 1, R_X86_64_64, in its lower half.
  const std::string foo_row = "     0: 0x0000000000000010 0x0000000100000001 R_X86_64_64             0x0000000000000040 foo + 0x8";
  // Some of the numbers: four words less 3 bytes are 29 bytes, one entry of 24 and 5 left over. An
  // offset of UINT64_MAX - 8 plus the size 24 wraps to 15, which would look as if it were inside
  // the file. In the 32-bit bitmap, bit 31 stands for word 30 after 0x104, which is 0x17c, and the
  // next bitmap starts 31 words after 0x104, at 0x180.
  HostileCase cases[] = {
      {"entry size of another kind", craft(SHT_RELA, {0x10, 0x100000001, 8}),
       [](Crafted& c) { c.section.entsize = 16; }, "error: sh_entsize 16 is not the entry size 24"},
      {"no entry size", craft(SHT_RELR, {0x1000}), [](Crafted& c) { c.section.entsize = 0; },
       "error: sh_entsize 0 is not the entry size 8"},
      {"range past the end of the file", craft(SHT_RELA, {0x10, 0x100000001, 8}),
       [](Crafted& c) { c.section.size += 24; }, "error: the section lies outside the file"},
      {"offset past the end of the file", craft(SHT_RELA, {0x10, 0x100000001, 8}),
       [](Crafted& c) { c.section.offset = UINT64_MAX - 8; }, "error: the section lies outside the file"},
      {"a partial entry at the end", craft(SHT_RELA, {0x10, 0x100000001, 8, 0}),
       [](Crafted& c) { c.section.size -= 3; }, foo_row + "\nerror: 5 bytes after the last entry"},
      {"link past the last section", craft(SHT_RELA, {0x10, 0x100000001, 8}),
       [](Crafted& c) { c.section.link = 99; },
       "error: sh_link 99 is not a section\n"
       "     0: 0x0000000000000010 0x0000000100000001 R_X86_64_64                                <symbol 1> + 0x8"},
      {"link to a section of another type", craft(SHT_RELA, {0x10, 0x100000001, 8}),
       [](Crafted& c) { c.section.link = 2; },
       "error: sh_link 2 is not a symbol table\n"
       "     0: 0x0000000000000010 0x0000000100000001 R_X86_64_64                                <symbol 1> + 0x8"},
      {"link to a second symbol table", craft(SHT_RELA, {0x10, 0x100000001, 8}),
       [](Crafted& c) {
         // Both changes are needed: with the link alone, section 2 is still code and gives the
         // "not a symbol table" error of the case above.
         c.elf.sections[2].type = SHT_SYMTAB;
         c.section.link = 2;
       },
       "error: sh_link 2 is a symbol table that is not decoded\n"
       "     0: 0x0000000000000010 0x0000000100000001 R_X86_64_64                                <symbol 1> + 0x8"},
      {"symbol index past the table", craft(SHT_RELA, {0x10, 0x900000001, 8}), [](Crafted&) {},
       "     0: 0x0000000000000010 0x0000000900000001 R_X86_64_64                                <bad index 9> + 0x8"},
      {"no link", craft(SHT_RELA, {0x10, 0x100000001, 8}), [](Crafted& c) { c.section.link = 0; },
       "     0: 0x0000000000000010 0x0000000100000001 R_X86_64_64                                <symbol 1> + 0x8"},
      {"a well-formed entry", craft(SHT_RELA, {0x10, 0x100000001, 8}), [](Crafted&) {}, foo_row},
      {"the most negative addend", craft(SHT_RELA, {0x10, 0x1, 0x8000000000000000}), [](Crafted&) {},
       "     0: 0x0000000000000010 0x0000000000000001 R_X86_64_64                                -0x8000000000000000"},
      {"a bitmap before any address", craft(SHT_RELR, {0x7, 0x1000}), [](Crafted&) {},
       "     0: 0x0000000000000000\n     1: 0x0000000000000008\n     2: 0x0000000000001000"},
      {"addresses that wrap", craft(SHT_RELR, {0xfffffffffffffff8, 0x3}), [](Crafted&) {},
       "     0: 0xfffffffffffffff8\n     1: 0x0000000000000000"},
      {"a 32-bit bitmap covers 31 words", craft(SHT_RELR, {0x100, 0x80000001, 0x3}, false), [](Crafted&) {},
       "     0: 0x00000100\n     1: 0x0000017c\n     2: 0x00000180"},
  };
  for (HostileCase& c : cases) {
    // Changes c.section or the section list after craft has made its copy, so a damaged header is
    // seen through c.section and not through elf.sections[3].
    c.damage(*c.crafted);
    EXPECT_EQ(rows_of(*c.crafted), c.rows) << c.what;
  }
}

// ---- Android packed sections ----

std::vector<uint8_t> sleb(std::initializer_list<int64_t> values) {
  // The "APS2" magic goes first and the numbers follow as signed LEB128, seven bits per byte with
  // the lowest bits first.
  std::vector<uint8_t> out = {'A', 'P', 'S', '2'};
  for (int64_t value : values) {
    for (bool more = true; more;) {
      uint8_t byte = value & 0x7f;
      // The right shift keeps the sign, so a negative value ends at -1 and not at 0.
      value >>= 7;
      // Stops once the rest is pure sign and bit 6 of this byte agrees with it. So -4 is the
      // single byte 7c and 0x1000 is 80 20, while 64 needs c0 00, because 40 alone would read as
      // -64.
      more = !((value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40)));
      out.push_back(more ? byte | 0x80 : byte);
    }
  }
  return out;
}

// A crafted file whose relocation section holds `bytes`, with one PT_LOAD segment of
// 0x10000 bytes in memory.
std::unique_ptr<Crafted> craft_packed(uint32_t type, std::vector<uint8_t> bytes) {
  // Starts from the unpacked kind, which gives craft a type with a known entry size. The bytes,
  // type, size and entry size are then replaced.
  auto c = craft(type == SHT_ANDROID_RELR ? SHT_RELR : SHT_RELA, {});
  c->bytes = std::move(bytes);
  // The reader made by craft was for an empty file, so a new one is needed for the replaced bytes.
  c->elf.file = ByteReader(c->bytes, false);
  // Gives the file a loaded size, which the case with a count of 1 << 40 entries is meant to
  // exceed.
  c->elf.program_headers = {ElfProgramHeader{.type = PT_LOAD, .memsz = 0x10000}};
  c->section.type = type;
  c->section.size = c->bytes.size();
  // Packed RELR keeps fixed words of 8 bytes; the APS2 kinds are a byte stream and use 1.
  c->section.entsize = type == SHT_ANDROID_RELR ? 8 : 1;
  c->elf.sections[3] = c->section;
  return c;
}

// Info words for the x86-64 cases: RELATIVE is type 8 with symbol 0, FOO_64 is type 1 with symbol
// 1. They are signed because sleb takes signed numbers.
constexpr int64_t RELATIVE = 8;
constexpr int64_t FOO_64 = 0x100000001;

// Flags: 1 grouped by info, 2 by offset delta, 4 by addend, 8 the group has addends.
TEST(ElfRelocations, AndroidPackedSectionsGiveTheRowsOfTheirEntries) {
  // The 26 spaces fill the rest of the type column and the blank symbol value, so the addend
  // starts where a symbol name would.
  const std::string rela_relative = "R_X86_64_RELATIVE" + std::string(26, ' ');
  // The stream is a count and a start offset, then groups of size, flags, shared fields and the
  // fields of their entries. In the first case 3, 0x1000, 3, 15 announces three entries from
  // 0x1000 in one group sharing everything; the delta 8 is added before an entry is given, so the
  // first lies at 0x1008. In the second case the addends 8 and -4 are summed, giving 0x8 and 0x4.
  HostileCase cases[] = {
      {"one group sharing delta, info and addend", craft_packed(SHT_ANDROID_RELA, sleb({3, 0x1000, 3, 15, 8, RELATIVE, 0x20})),
       [](Crafted&) {},
       "     0: 0x0000000000001008 0x0000000000000008 " + rela_relative + "0x20\n"
       "     1: 0x0000000000001010 0x0000000000000008 " + rela_relative + "0x20\n"
       "     2: 0x0000000000001018 0x0000000000000008 " + rela_relative + "0x20"},
      {"entries with their own delta, info and addend, the addend summed",
       craft_packed(SHT_ANDROID_RELA, sleb({2, 0, 2, 8, 0x10, FOO_64, 8, -0x10, RELATIVE, -4})), [](Crafted&) {},
       "     0: 0x0000000000000010 0x0000000100000001 R_X86_64_64             0x0000000000000040 foo + 0x8\n"
       "     1: 0x0000000000000000 0x0000000000000008 " + rela_relative + "0x4"},
      {"a group without addends resets the addend", craft_packed(SHT_ANDROID_RELA, sleb({2, 0, 1, 8, 8, RELATIVE, 5, 1, 3, 8, RELATIVE})),
       [](Crafted&) {},
       "     0: 0x0000000000000008 0x0000000000000008 " + rela_relative + "0x5\n"
       "     1: 0x0000000000000010 0x0000000000000008 " + rela_relative + "0x0"},
      {"REL entries show no addend", craft_packed(SHT_ANDROID_REL, sleb({1, 0x100, 1, 0, 4, FOO_64})), [](Crafted&) {},
       "     0: 0x0000000000000104 0x0000000100000001 R_X86_64_64             0x0000000000000040 foo"},
      {"no magic", craft_packed(SHT_ANDROID_RELA, {'A', 'P', 'S', '1', 0}), [](Crafted&) {},
       "error: the section does not start with \"APS2\""},
      {"a group larger than the entries left", craft_packed(SHT_ANDROID_RELA, sleb({2, 0, 1, 11, 8, RELATIVE, 5, 7, 3})),
       [](Crafted&) {},
       "     0: 0x0000000000000008 0x0000000000000008 " + rela_relative + "0x5\n"
       "error: a group of 7 entries is more than the 1 left"},
      {"a count beyond the loaded image", craft_packed(SHT_ANDROID_RELA, sleb({int64_t{1} << 40, 0, int64_t{1} << 40, 3, 8, RELATIVE})),
       [](Crafted&) {}, "error: a count of 1099511627776 entries is more than the file can hold"},
      {"a number cut short", craft_packed(SHT_ANDROID_RELA, sleb({3, 0, 3, 9, RELATIVE, 8, 1, 8, 0, 8})),
       [](Crafted& c) {
         // 0x80 announces a further byte that does not exist. sleb cannot produce this, as it
         // finishes its numbers, so the byte is added by hand and the reader and size are set
         // again to cover it. The two entries before it must still be shown.
         c.bytes.push_back(0x80);
         c.elf.file = ByteReader(c.bytes, false);
         c.section.size = c.bytes.size();
       },
       "     0: 0x0000000000000008 0x0000000000000008 " + rela_relative + "0x1\n"
       "     1: 0x0000000000000010 0x0000000000000008 " + rela_relative + "0x1\n"
       "error: a number runs past the end of the section after 2 entries"},
      {"SHT_ANDROID_RELR is RELR", craft_packed(SHT_ANDROID_RELR, {0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0, 0, 0, 0, 0}),
       [](Crafted&) {}, "     0: 0x0000000000001000\n     1: 0x0000000000001008\n     2: 0x0000000000001010"},
  };
  for (HostileCase& c : cases) {
    c.damage(*c.crafted);
    // Brings the copy in the section list in line with the header that the damage may have
    // changed.
    c.crafted->elf.sections[3] = c.crafted->section;
    EXPECT_EQ(rows_of(*c.crafted), c.rows) << c.what;
  }
}

TEST(ElfRelocations, RawBlocksGiveTheStoredFields) {
  // A 32-bit info word keeps the type in its low 8 bits, so 0x102 is symbol 1 and type 2.
  auto rel32 = craft(SHT_RELA, {0x10, 0x102, 0xfffffffc}, false, EM_386);
  EXPECT_EQ(text_of(*rel32, false),
            "r_offset:  0x10\nr_info:    0x102\nr_sym:     0x1\nr_type:    0x2\nr_addend:  0xfffffffc\n");
  // The raw block shows the addend as stored, 0xfffffffc; the table reads the same 32 bits as
  // signed and shows - 0x4.
  EXPECT_EQ(rows_of(*rel32), "     0: 0x00000010 0x00000102 R_386_PC32              0x00000040 foo - 0x4");
  auto broken = craft(SHT_REL, {0x10, 0x102}, false, EM_386);
  // The file has sections 0 to 3. The link error forms a block of its own before the entries,
  // which are still printed.
  broken->section.link = 7;
  EXPECT_EQ(text_of(*broken, false),
            "error: sh_link 7 is not a section\n---\n"
            "r_offset:  0x10\nr_info:    0x102\nr_sym:     0x1\nr_type:    0x2\n");
}

struct InfoCase {
  // The word as read in the file's byte order, before any regrouping for MIPS.
  uint64_t info;
  bool is64;
  uint16_t machine;
  bool big_endian;
  RelocationInfo expected;
};

TEST(ElfRelocations, InfoFieldsPerLayout) {
  // 64-bit MIPS stores a 32-bit symbol followed by four single bytes. Read as one little-endian
  // word, the symbol lands in the low half and r_type in the top byte: 0x0718050000000002 is
  // symbol 2 with types 7, 0x18 and 5. The last case uses a different value in each field, so
  // swapped bytes would be noticed. 32-bit MIPS has one type, like the other machines.
  const InfoCase cases[] = {
      {0x0000000400000002, true, EM_X86_64, false, {.sym = 4, .type = 2}},
      {0xffffffff00000123, true, EM_AARCH64, true, {.sym = 0xffffffff, .type = 0x123}},
      {0x0000052b, false, EM_386, false, {.sym = 5, .type = 0x2b}},
      {0xffffff01, false, EM_MIPS, true, {.sym = 0xffffff, .type = 1}},
      // r_sym, r_ssym, r_type3, r_type2, r_type in file order, read in either byte order.
      {0x0718050000000002, true, EM_MIPS, false,
       {.sym = 2, .type = 7, .three_types = true, .type2 = 0x18, .type3 = 5, .ssym = 0}},
      {0x0000000200051807, true, EM_MIPS, true,
       {.sym = 2, .type = 7, .three_types = true, .type2 = 0x18, .type3 = 5, .ssym = 0}},
      {0x04030201000000aa, true, EM_MIPS, false,
       {.sym = 0xaa, .type = 4, .three_types = true, .type2 = 3, .type3 = 2, .ssym = 1}},
  };
  for (const InfoCase& c : cases) {
    RelocationInfo got = decode_relocation_info(c.info, c.is64, c.machine, c.big_endian);
    EXPECT_EQ(got.sym, c.expected.sym) << std::hex << c.info;
    EXPECT_EQ(got.type, c.expected.type) << std::hex << c.info;
    // Fields that a case leaves out keep their defaults, so the single-type cases also check that
    // the extra fields are not filled.
    EXPECT_EQ(got.three_types, c.expected.three_types) << std::hex << c.info;
    EXPECT_EQ(got.type2, c.expected.type2) << std::hex << c.info;
    EXPECT_EQ(got.type3, c.expected.type3) << std::hex << c.info;
    EXPECT_EQ(got.ssym, c.expected.ssym) << std::hex << c.info;
  }
}

struct UnknownCase {
  const char* what;
  std::unique_ptr<Crafted> crafted;
  // The complete type text of the row, including the slashes when an entry has three types.
  std::string type_column;
  // The exact set of items expected; empty when the type has a name.
  std::set<std::string> recorded;
};

TEST(ElfRelocations, TypesWithoutNameAreUnknownAndRecordedOnce) {
  // The info words name symbol 1, as 0x100000000 plus the type in 64-bit files and 0x100 plus the
  // type in 32-bit ones: 0x184 on ARM is type 0x84. The big-endian MIPS word 0x0000000100009a02
  // holds type 2, second type 0x9a and third type 0, and 0x9a alone is recorded.
  UnknownCase cases[] = {
      {"named", craft(SHT_REL, {0, 0x100000007}), "R_X86_64_JUMP_SLOT", {}},
      {"past the last name, twice", craft(SHT_REL, {0, 0x1000000ff, 8, 0x1000000ff}), "Unknown",
       {"elf Advanced Micro Devices X86-64 r_type: 0xff"}},
      {"beyond any table", craft(SHT_RELA, {0, 0x1ffffffff, 0}), "Unknown",
       {"elf Advanced Micro Devices X86-64 r_type: 0xffffffff"}},
      {"a machine without a list", craft(SHT_REL, {0, 0x101}, false, EM_68K), "Unknown", {"elf MC68000 r_type: 0x1"}},
      {"a gap in the SPARC list", craft(SHT_RELA, {0, 0x100000000 | 254, 0}, true, EM_SPARCV9), "Unknown",
       {"elf Sparc v9 r_type: 0xfe"}},
      {"the second of three MIPS types", craft(SHT_RELA, {0, 0x0000000100009a02, 0}, true, EM_MIPS, true),
       "R_MIPS_32/Unknown/R_MIPS_NONE", {"elf MIPS R3000 r_type: 0x9a"}},
      {"a LoongArch psABI number", craft(SHT_RELA, {0, 0x100000000 | 110, 0}, true, EM_LOONGARCH),
       "R_LARCH_CALL36", {}},
      // Machines named from LLVM's lists.
      {"a BPF call", craft(SHT_REL, {0, 0x10000000a}, true, EM_BPF), "R_BPF_64_32", {}},
      {"a big-endian BPF absolute address", craft(SHT_REL, {0, 0x100000002}, true, EM_BPF, true), "R_BPF_64_ABS64",
       {}},
      {"a Hexagon branch", craft(SHT_RELA, {0, 0x101, 0}, false, EM_QDSP6), "R_HEX_B22_PCREL", {}},
      {"an AVR call", craft(SHT_RELA, {0, 0x112, 0}, false, EM_AVR), "R_AVR_CALL", {}},
      {"an MSP430 jump", craft(SHT_RELA, {0, 0x102, 0}, false, EM_MSP430), "R_MSP430_10_PCREL", {}},
      {"an AMDGPU PC-relative low half", craft(SHT_RELA, {0, 0x10000000a, 0}, true, EM_AMDGPU),
       "R_AMDGPU_REL32_LO", {}},
      {"past the last BPF number", craft(SHT_REL, {0, 0x10000000b}, true, EM_BPF), "Unknown",
       {"elf EM_BPF r_type: 0xb"}},
      {"Thumb ALU group relocations", craft(SHT_REL, {0, 0x184}, false, EM_ARM), "R_ARM_THM_ALU_ABS_G0_NC", {}},
      {"the last of them", craft(SHT_REL, {0, 0x187}, false, EM_ARM), "R_ARM_THM_ALU_ABS_G3_NC", {}},
      {"the first ARM number after them", craft(SHT_REL, {0, 0x188}, false, EM_ARM), "Unknown",
       {"elf ARM r_type: 0x88"}},
  };
  for (UnknownCase& c : cases) {
    ElfRelocationSection section = relocation_section(c.crafted->elf, c.crafted->section);
    UnsupportedItems unsupported;
    // Recording is separate from printing, so the two are checked in turn on the same Crafted.
    record_relocation_unsupported(section, c.crafted->elf, unsupported);
    EXPECT_EQ(unsupported.items(), c.recorded) << c.what;
    // The spaces on both sides make the name match as a whole, so a longer name that merely
    // contains it does not pass.
    EXPECT_NE(rows_of(*c.crafted).find(" " + c.type_column + " "), std::string::npos)
        << c.what << "\n" << rows_of(*c.crafted);
  }
}

}  // namespace
}  // namespace tessel
