/*
 * Checks how input bytes are classified, how much of a damaged ELF file can still be parsed, and
 * what the planner shows for kinds it does not handle. Most inputs are built in memory: small
 * heads with a magic number and zero padding, or copies of a fixture with a few header fields
 * overwritten. Each result is reduced to a short string, either an error message or a fixed word
 * for success, so that tables of cases can compare it directly. The last test feeds the same heads
 * to plan_bytes twice, alone and wrapped as the one slice of a universal file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elf/read/view.hpp"
#include "planner/planner.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::children_of;
using testing::read_fixture;

// Fills up with zeros and never shortens: a head longer than `size` keeps its length. The padding
// matters because input that is too short is refused before its magic is looked at, as the 15-byte
// case below shows.
std::vector<uint8_t> padded(std::vector<uint8_t> head, size_t size = 64) {
  head.resize(std::max(size, head.size()), 0);
  return head;
}

std::vector<uint8_t> text_head(const std::string& text) { return padded({text.begin(), text.end()}); }

// An MS-DOS stub whose PE header at 0x40 carries `optional_magic`.
std::vector<uint8_t> pe_image(uint16_t optional_magic, const char* signature = "PE") {
  // The stub's field at 0x3c gives the offset of the PE header. The optional header's magic
  // follows the 4-byte signature and the 20-byte COFF header, so it lies at 0x40 + 24 = 0x58, past
  // the default 64 bytes; hence the size of 0x80. The magic is little-endian: 0x20b is stored as
  // 0b 02. strlen leaves out the terminator, and the zero padding completes the signature.
  std::vector<uint8_t> image = padded({'M', 'Z'}, 0x80);
  image[0x3c] = 0x40;
  std::memcpy(&image[0x40], signature, std::strlen(signature));
  image[0x40 + 24] = static_cast<uint8_t>(optional_magic);
  image[0x40 + 25] = static_cast<uint8_t>(optional_magic >> 8);
  return image;
}

std::vector<uint8_t> anonymous_object(uint16_t version, bool big_object_class) {
  // The version is a 16-bit little-endian field whose high byte is fixed at zero, so just versions
  // below 256 can be expressed.
  std::vector<uint8_t> head = padded({0x00, 0x00, 0xff, 0xff, static_cast<uint8_t>(version), 0});
  if (big_object_class) {
    const uint8_t class_id[] = {0xc7, 0xa1, 0xba, 0xd1, 0xee, 0xba, 0xa9, 0x4b,
                                0xaf, 0x20, 0xfa, 0xf6, 0x6a, 0xa4, 0xdc, 0xb8};
    // The class id fills bytes 12 to 27. Without it a version 2 head stays unidentified, which is
    // a case of its own below.
    std::memcpy(&head[12], class_id, sizeof class_id);
  }
  return head;
}

std::string describe(const Result<FileKind>& kind) { return kind.ok() ? "accepted" : kind.error().message; }

TEST(DetectKind, RecognisesEveryKindWithItsRefusalOrFailureText) {
  // Sixteen bytes are enough for a decision and fifteen are not, except that an archive is
  // accepted from its 8-byte magic alone. The 16-byte "MZ" input ends before the field at 0x3c, so
  // no PE header can be found through it.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {std::vector<uint8_t>(15, 0x7f), "Could not read file magic"},
      {padded({0x7f, 'E', 'L', 'F', 1}), "accepted"},
      {padded({0x7f, 'E', 'L', 'F', 2}), "accepted"},
      {padded({0xfe, 0xed, 0xfa, 0xce}), "accepted"},
      {padded({0xcf, 0xfa, 0xed, 0xfe}), "accepted"},
      {padded({0xca, 0xfe, 0xba, 0xbe}), "accepted"},
      {padded({0xca, 0xfe, 0xba, 0xbf}), "accepted"},
      {text_head("!<arch>\n"), "accepted"},
      {text_head("!<thin>\n"), "accepted"},
      {{'!', '<', 'a', 'r', 'c', 'h', '>', '\n'}, "accepted"},
      {{'!', '<', 'a', 'r', 'c', 'h', '>'}, "Could not read file magic"},
      {text_head("dyld_v1   arm64e"), "DyldCache files are unsupported yet"},
      {padded({0x01, 0xdf}), "Xcoff32 files are unsupported yet"},
      {padded({0x01, 0xf7}), "Xcoff64 files are unsupported yet"},
      {padded({0x64, 0x86}), "Coff files are unsupported yet"},
      {padded({0x4c, 0x01}), "Coff files are unsupported yet"},
      {padded({0x64, 0xaa}), "Coff files are unsupported yet"},
      {anonymous_object(0, false), "CoffImport files are unsupported yet"},
      {anonymous_object(2, true), "CoffBig files are unsupported yet"},
      {anonymous_object(2, false), "Unknown anon object file"},
      {pe_image(0x10b), "Pe32 files are unsupported yet"},
      {pe_image(0x20b), "Pe64 files are unsupported yet"},
      {pe_image(0x20b, "NE"), "Unknown MS-DOS file"},
      {pe_image(0x107), "Unknown MS-DOS file"},
      {padded({'M', 'Z'}, 16), "Unknown MS-DOS file"},
      {text_head("#!/bin/sh\necho hello"), "Unknown file magic"},
      {padded({0x7f, 'E', 'L', 'F', 3}), "Unknown file magic"},
  };
  for (const auto& [bytes, expected] : cases) {
    // The int conversion prints the first byte as a number instead of a character. No case is
    // empty, so bytes[0] exists.
    EXPECT_EQ(describe(mountable_kind(bytes)), expected) << "first byte " << int(bytes[0]);
  }
}

// Why the parse failed, or else why one of its tables could not be read (the other
// table then still read), or "parsed".
std::string parse_failure(const std::vector<uint8_t>& bytes) {
  // All callers pass 64-bit input, hence the fixed `true`.
  auto parsed = parse_elf(bytes, true);
  if (!parsed.ok()) return parsed.error().message;
  if (parsed->section_headers_error) {
    // If the other table is missing too, the returned text matches none of the expected messages,
    // so the test fails and says what was lost.
    if (parsed->program_headers.empty()) return "sections and program headers lost";
    return parsed->section_headers_error->message;
  }
  if (parsed->program_headers_error) {
    if (parsed->sections.empty()) return "program headers and sections lost";
    return parsed->program_headers_error->message;
  }
  return "parsed";
}

// Writes the low byte first, which suits the little-endian x86-64 fixture. Neither helper checks
// bounds, so the offset must lie inside the vector.
void put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void put64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(ParseElf, KeepsTheOtherTableWhenOneCannotBeRead) {
  const std::vector<uint8_t> pie = read_fixture("elf/x86_64_pie");
  ASSERT_EQ(parse_failure(pie), "parsed");

  // Byte offsets of fields in the 64-byte ELF64 file header. Being constexpr, they can be used in
  // the lambdas below without a capture, and a lambda with captures would not convert to the plain
  // function pointer in Damage.
  constexpr size_t PHOFF = 32, SHOFF = 40, PHENTSIZE = 54, SHENTSIZE = 58, SHSTRNDX = 62;
  struct Damage {
    const char* what;
    void (*apply)(std::vector<uint8_t>&);
    std::string expected;
  };
  // Truncating to 40 bytes cuts into the header, so nothing can be parsed. The offsets near the
  // end leave too little room: 8 bytes for 56-byte program headers, and 100 bytes for 30 section
  // headers of 64 bytes each.
  const std::vector<Damage> damages = {
      {"truncated header", [](auto& b) { b.resize(40); }, "Invalid ELF header size or alignment"},
      {"program headers past the end", [](auto& b) { put64(b, PHOFF, b.size() - 8); },
       "Invalid ELF program header size or alignment"},
      {"short program header entries", [](auto& b) { put16(b, PHENTSIZE, 8); },
       "Invalid ELF program header entry size"},
      {"section headers past the end", [](auto& b) { put64(b, SHOFF, b.size() - 100); },
       "Invalid ELF section header offset/size/alignment"},
      {"short section header entries", [](auto& b) { put16(b, SHENTSIZE, 8); },
       "Invalid ELF section header entry size"},
      {"name table index beyond the sections", [](auto& b) { put16(b, SHSTRNDX, 500); },
       "Invalid ELF e_shstrndx"},
      // Tables that are merely misaligned are still read.
      {"odd program header offset", [](auto& b) {
         // Entry size times the count stored at bytes 56 and 57; for 13 headers that is 728 bytes.
         const size_t table_size = 56 * (b[56] | b[57] << 8);
         // Copied out first, because inserting a vector's own range into itself is not allowed.
         // The table is taken from directly behind the file header.
         std::vector<uint8_t> table(b.begin() + 64, b.begin() + 64 + table_size);
         b.insert(b.end(), 3, 0);
         // The size has to be read after the three filler bytes are added and before the table is
         // appended, so that it is the offset where the table will start.
         put64(b, PHOFF, b.size());
         b.insert(b.end(), table.begin(), table.end());
       }, "parsed"},
  };
  for (const Damage& damage : damages) {
    // Every case starts from a fresh copy, so damages do not add up.
    std::vector<uint8_t> bytes = pie;
    damage.apply(bytes);
    EXPECT_EQ(parse_failure(bytes), damage.expected) << damage.what;
  }
}

TEST(ParseElf, FollowsExtendedNumberingFromSectionZero) {
  const std::vector<uint8_t> bytes = read_fixture("elf/extended_numbering.o");
  auto parsed = parse_elf(bytes, true);
  ASSERT_TRUE(parsed.ok());
  const ElfView& elf = *parsed;
  // The header keeps the raw escape values, 0 for the section count and 0xffff for the name table
  // index. The real numbers are in section zero's size and link fields, and the parser uses them
  // to fill `sections` and `section_names`.
  EXPECT_EQ(elf.header.shnum, 0);
  EXPECT_EQ(elf.header.shstrndx, 0xffff);
  ASSERT_EQ(elf.sections.size(), 4u);
  auto name = elf_string(elf.section_names, elf.sections[1].name);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(as_text(*name), ".text");
}

TEST(ParseElf, ReadsBigEndianFields) {
  const std::vector<uint8_t> bytes = read_fixture("elf/mips_be_exe");
  auto parsed = parse_elf(bytes, false);
  ASSERT_TRUE(parsed.ok());
  const ElfView& elf = *parsed;
  EXPECT_FALSE(elf.is64);
  EXPECT_TRUE(elf.file.big_endian());
  // A wrong byte order would show at once: 8 would read as 2048, and the header size 52 as 13312.
  EXPECT_EQ(elf.header.machine, 8);  // MIPS
  EXPECT_EQ(elf.header.ehsize, 52);
  ASSERT_TRUE(elf.symtab.has_value());
  EXPECT_FALSE(elf.symtab->symbols.empty());
}

// What a kind that is recognised but not planned becomes, alone and as a slice of a
// universal file.
std::string error_of(const Node& directory) {
  for (const Node& child : children_of(directory)) {
    if (child.name == ERROR_FILE_NAME) return testing::contents_of(child);
  }
  return "no error entry";
}

// A universal file whose one slice is `slice`.
std::vector<uint8_t> universal_around(const std::vector<uint8_t>& slice) {
  // All fields are big-endian: the magic, a count of one, the CPU type and subtype, the slice
  // offset 0x1000, its size at byte 20, and an alignment of 2 to the power 12. Padding the header
  // to 0x1000 bytes makes the appended slice begin exactly at the stated offset.
  std::vector<uint8_t> fat = padded({0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 1, 1, 0, 0, 7, 0, 0, 0, 3,
                                     0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 12}, 0x1000);
  // The highest byte goes first, so a 64-byte slice is written as 00 00 00 40.
  for (int i = 0; i < 4; ++i) fat[20 + i] = static_cast<uint8_t>(slice.size() >> (24 - 8 * i));
  fat.insert(fat.end(), slice.begin(), slice.end());
  return fat;
}

TEST(PlanKinds, KindsThatAreNotPlannedAreNamedAloneAndAsSlices) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string alone;
    std::string as_slice;
  };
  // Being planned alone does not imply being planned as a slice: the ELF fixture and the nested
  // universal file have no error entry alone, yet both are refused inside a universal file.
  const std::vector<Case> cases = {
      {pe_image(0x20b), "Unsupported format: Pe", "Unsupported fat arch format: Pe"},
      {padded({0x64, 0x86}), "Unsupported format: Coff", "Unsupported fat arch format: Coff"},
      {padded({0x01, 0xf7}), "Unsupported format: Xcoff", "Unsupported fat arch format: Xcoff"},
      {text_head("dyld_v1   arm64e"), "gimli error: Unsupported file format", "fat error: Unsupported file format"},
      {anonymous_object(0, false), "gimli error: Unsupported file format", "fat error: Unsupported file format"},
      {padded({0xca, 0xfe, 0xba, 0xbf}), "no error entry", "fat error: Unsupported file format"},
      {read_fixture("elf/x86_64_pie"), "no error entry", "Unsupported fat arch format: Elf"},
      {text_head("#!/bin/sh\necho hello"), "gimli error: Unknown file magic", "fat error: Unknown file magic"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(plan_bytes(c.bytes, "alone")), c.alone) << c.alone;
    const Node fat = plan_bytes(universal_around(c.bytes), "fat");
    // Guards the index 1 used below; the slice's directory is the second child.
    ASSERT_GE(children_of(fat).size(), 2u);
    EXPECT_EQ(children_of(fat)[1].name, "00 X86_64");
    EXPECT_EQ(error_of(children_of(fat)[1]), c.as_slice) << c.alone;
  }
}

}  // namespace
}  // namespace tessel
