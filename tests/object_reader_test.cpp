/*
 * Feeds handmade byte images and ELF fixtures to the object reader and checks what it recognises,
 * refuses and parses. describe() runs detect_kind and then check_supported and turns either
 * outcome into one string, so that a single table covers both steps; parse_failure() does the same
 * for parse_object. The other tests look into the parsed variant, whose alternative tells apart an
 * ELF file, a universal file and a format known only by name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "reader/object_reader.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::read_fixture;

// Grows the head with zeros but never cuts it: a 2-byte head with size 16 gives 16 bytes, and a
// 70-byte head would stay at 70.
std::vector<uint8_t> padded(std::vector<uint8_t> head, size_t size = 64) {
  head.resize(std::max(size, head.size()), 0);
  return head;
}

std::vector<uint8_t> text_head(const std::string& text) { return padded({text.begin(), text.end()}); }

// An MS-DOS stub whose PE header at 0x40 carries `optional_magic`.
std::vector<uint8_t> pe_image(uint16_t optional_magic, const char* signature = "PE") {
  // 0x80 bytes leave room for the optional header's magic at 0x40 + 24 = 0x58, which follows the
  // 4-byte signature and the 20-byte COFF header.
  std::vector<uint8_t> image = padded({'M', 'Z'}, 0x80);
  image[0x3c] = 0x40;
  // Copies the letters without a terminator; the zeros already in the image complete the 4-byte
  // signature.
  std::memcpy(&image[0x40], signature, std::strlen(signature));
  image[0x40 + 24] = static_cast<uint8_t>(optional_magic);
  image[0x40 + 25] = static_cast<uint8_t>(optional_magic >> 8);
  return image;
}

// Builds a header that starts with the 16-bit values 0 and 0xffff, then the version. The version
// must fit in one byte, as its high byte is set to 0.
std::vector<uint8_t> anonymous_object(uint16_t version, bool big_object_class) {
  std::vector<uint8_t> head = padded({0x00, 0x00, 0xff, 0xff, static_cast<uint8_t>(version), 0});
  if (big_object_class) {
    const uint8_t class_id[] = {0xc7, 0xa1, 0xba, 0xd1, 0xee, 0xba, 0xa9, 0x4b,
                                0xaf, 0x20, 0xfa, 0xf6, 0x6a, 0xa4, 0xdc, 0xb8};
    // The class ID takes bytes 12 to 27. Without it, a version 2 header is expected to be reported
    // as an unknown object.
    std::memcpy(&head[12], class_id, sizeof class_id);
  }
  return head;
}

std::string describe(const Result<FileKind>& kind) {
  if (!kind.ok()) return kind.error().message;
  Result<> supported = check_supported(*kind);
  return supported.ok() ? "accepted" : supported.error().message;
}

TEST(DetectKind, RecognisesEveryKindWithItsRefusalOrFailureText) {
  // Length matters in several cases. 15 bytes are too few in general, yet the 8 bytes of an
  // archive magic are enough by themselves and 7 are not. The 16-byte MS-DOS head is long enough
  // to be looked at but ends before the field at 0x3c that locates the PE header.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {std::vector<uint8_t>(15, 0x7f), "Could not read file magic"},
      {padded({0x7f, 'E', 'L', 'F', 1}), "accepted"},
      {padded({0x7f, 'E', 'L', 'F', 2}), "accepted"},
      {padded({0xfe, 0xed, 0xfa, 0xce}), "accepted"},
      {padded({0xcf, 0xfa, 0xed, 0xfe}), "accepted"},
      {padded({0xca, 0xfe, 0xba, 0xbe}), "accepted"},
      {padded({0xca, 0xfe, 0xba, 0xbf}), "MachOFat64 files are unsupported yet"},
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
    // The cast prints the byte as a number instead of a character; bytes[0] exists because no case
    // is empty.
    EXPECT_EQ(describe(detect_kind(bytes)), expected) << "first byte " << int(bytes[0]);
  }
}

std::string parse_failure(const std::vector<uint8_t>& bytes) {
  auto parsed = parse_object(bytes);
  if (!parsed.ok()) return parsed.error().message;
  return "parsed";
}

// Writes little-endian, as the x86-64 fixture needs. Both bytes must already exist, since the
// vector is not grown.
void put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void put64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(ParseElf, RejectsOnlyTablesThatCannotBeRead) {
  const std::vector<uint8_t> pie = read_fixture("elf/x86_64_pie");
  // If the undamaged file did not parse, the failures below would prove nothing.
  ASSERT_EQ(parse_failure(pie), "parsed");

  // Byte offsets of fields in the 64-bit ELF header; in a 32-bit header these fields lie
  // elsewhere.
  constexpr size_t PHOFF = 32, SHOFF = 40, PHENTSIZE = 54, SHENTSIZE = 58, SHSTRNDX = 62;
  struct Damage {
    const char* what;
    void (*apply)(std::vector<uint8_t>&);
    std::string expected;
  };
  // The offsets leave too little room on purpose: size - 8 cannot hold one 56-byte program header,
  // and size - 100 holds one 64-byte section header but not a second.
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
         // The shift binds tighter than |, so this is 56 times the 16-bit entry count at offset
         // 56. The table is taken to start at 64, right after the header.
         const size_t table_size = 56 * (b[56] | b[57] << 8);
         // A separate copy is needed, because a vector's own range must not be inserted into it:
         // growth would invalidate the iterators.
         std::vector<uint8_t> table(b.begin() + 64, b.begin() + 64 + table_size);
         b.insert(b.end(), 3, 0);
         // Must come before the table is appended, while size() is still the offset at which it
         // will start.
         put64(b, PHOFF, b.size());
         b.insert(b.end(), table.begin(), table.end());
       }, "parsed"},
  };
  for (const Damage& damage : damages) {
    std::vector<uint8_t> bytes = pie;
    damage.apply(bytes);
    EXPECT_EQ(parse_failure(bytes), damage.expected) << damage.what;
  }
}

TEST(ParseElf, FollowsExtendedNumberingFromSectionZero) {
  const std::vector<uint8_t> bytes = read_fixture("elf/extended_numbering.o");
  auto parsed = parse_object(bytes);
  ASSERT_TRUE(parsed.ok());
  const ElfView& elf = std::get<ElfView>(*parsed);
  // These two values are escapes: 0 and 0xffff say that the real section count and name table
  // index are stored in section 0.
  EXPECT_EQ(elf.header.shnum, 0);
  EXPECT_EQ(elf.header.shstrndx, 0xffff);
  ASSERT_EQ(elf.sections.size(), 4u);
  // Finding the name also proves that the real name table index was followed.
  auto name = elf_string(elf.section_names, elf.sections[1].name);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(as_text(*name), ".text");
}

TEST(ParseElf, ReadsBigEndianFields) {
  const std::vector<uint8_t> bytes = read_fixture("elf/mips_be_exe");
  auto parsed = parse_object(bytes);
  ASSERT_TRUE(parsed.ok());
  const ElfView& elf = std::get<ElfView>(*parsed);
  EXPECT_FALSE(elf.is64);
  EXPECT_TRUE(elf.file.big_endian());
  EXPECT_EQ(elf.header.machine, 8);  // MIPS
  // A 32-bit header has 52 bytes, against 64 in a 64-bit one. Read in the wrong byte order, the
  // value would be 0x3400.
  EXPECT_EQ(elf.header.ehsize, 52);
  ASSERT_TRUE(elf.symtab.has_value());
  EXPECT_FALSE(elf.symtab->symbols.empty());
}

TEST(ParseObject, NamesFormatsThatAreRecognisedButNotMounted) {
  auto parsed = parse_object(pe_image(0x20b));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(std::get<OtherFormat>(*parsed).name, "Pe");
  // Unlike the PE image, this kind makes parse_object fail instead of giving a name, although
  // detect_kind recognises it.
  EXPECT_EQ(parse_failure(padded({0xca, 0xfe, 0xba, 0xbf})), "Unsupported file format");
}

TEST(ParseObject, UniversalFileIsAParsedAlternativeOfItsOwn) {
  const std::vector<uint8_t> bytes = padded({0xca, 0xfe, 0xba, 0xbe});
  auto parsed = parse_object(bytes);
  ASSERT_TRUE(parsed.ok());
  // Equal pointers show that the result refers to the caller's bytes and not to a copy, so those
  // bytes must outlive it.
  EXPECT_EQ(std::get<FatFile>(*parsed).data.data(), bytes.data());
}

}  // namespace
}  // namespace tessel
