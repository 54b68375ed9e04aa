/*
 * Pins down the exact text made from Mach-O headers, load commands, names and values. The tests of
 * names, headers and plain values pass numbers or bytes straight to the text functions. Those of
 * load commands and their strings build a command with CommandBytes, and render_decoded decodes it
 * with read_load_command and hands the typed record to the text function. Where a function takes a
 * bool, true asks for names and false for plain numbers. CommandBytes does not work out cmdsize;
 * it is passed in like any other field.
 */
#include "base/text.hpp"
#include "macho/text/header_text.hpp"
#include "macho/text/load_command_text.hpp"
#include "macho/text/section_text.hpp"
#include "macho/text/symbol_text.hpp"
#include "macho/text/version_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <string_view>
#include <vector>

namespace tessel {
namespace {

// Builds the bytes of a load command field by field in a chosen byte order.
class CommandBytes {
 public:
  explicit CommandBytes(bool big_endian = false) : big_endian_(big_endian) {}

  CommandBytes& u32(uint32_t value) { return put(value, 4); }
  CommandBytes& u64(uint64_t value) { return put(value, 8); }
  // Appends the bytes as they are, whatever the byte order. NULs inside them survive only if the
  // caller passes a sized view, such as a literal with the sv suffix; a plain literal ends at its
  // first NUL.
  CommandBytes& raw(std::string_view bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // A 16-byte name field, NUL-filled after `name`.
  CommandBytes& name16(std::string_view name) {
    raw(name);
    // The name is already in the buffer, so what is missing is 16 less its length: 10 zeros after
    // "__TEXT", none after a name of 16 characters.
    bytes_.resize(bytes_.size() + 16 - name.size(), 0);
    return *this;
  }
  // Carries the byte order used for writing, so a command is read back in the order it was built
  // in.
  ByteReader reader() const { return ByteReader(bytes_, big_endian_); }
  Bytes bytes() const { return bytes_; }

 private:
  CommandBytes& put(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      // Byte i of a 4-byte value comes from shift 24, 16, 8, 0 when big-endian and 0, 8, 16, 24
      // otherwise: 0xe is written 00 00 00 0e or 0e 00 00 00.
      int shift = big_endian_ ? (width - 1 - i) * 8 : i * 8;
      bytes_.push_back(static_cast<uint8_t>(value >> shift));
    }
    return *this;
  }

  bool big_endian_;
  std::vector<uint8_t> bytes_;
};

Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The text `render` gives for the command in `bytes`, decoded as the reader decodes
// the commands of a file.
template <typename Record, typename Render, typename... Options>
auto render_decoded(const CommandBytes& bytes, Render render, Options... options) {
  const LoadCommandRef command = read_load_command(bytes.reader(), 0);
  // std::get throws when the bytes decode to another record type, so a command of the wrong kind
  // fails the test before any text is compared. The options, where given, are the bool that picks
  // names or numbers.
  return render(command, std::get<Record>(command.record), options...);
}

// ---- Names and flags vocabulary ----

TEST(MachoVocabulary, MagicNamesAndByteSwappedNumbers) {
  struct Case {
    uint32_t magic;
    bool fat;
    const char* symbolic;
    const char* numeric;
  };
  // The numeric form is the magic with its bytes reversed, in hex without leading zeros:
  // 0xfeedface gives 0xcefaedfe and 0x00000001 gives 0x1000000. Thin and fat magics are named
  // separately, so 0xfeedfacf is unexpected when asked for as a fat magic.
  const Case cases[] = {
      {0xfeedface, false, "MH_MAGIC", "0xcefaedfe"},
      {0xfeedfacf, false, "MH_MAGIC64", "0xcffaedfe"},
      {0xcefaedfe, false, "MH_CIGAM", "0xfeedface"},
      {0xcffaedfe, false, "MH_CIGAM64", "0xfeedfacf"},
      {0x00000001, false, "Unexpected macho header", "0x1000000"},
      {0xcafebabe, true, "FAT_MAGIC", "0xbebafeca"},
      {0xcafebabf, true, "FAT_MAGIC_64", "0xbfbafeca"},
      {0xbebafeca, true, "FAT_CIGAM", "0xcafebabe"},
      {0xbfbafeca, true, "FAT_CIGAM_64", "0xcafebabf"},
      {0xfeedfacf, true, "Unexpected macho fat header", "0xcffaedfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbolic);
    auto text = c.fat ? fat_magic_text : magic_text;
    EXPECT_EQ(text(c.magic, true), c.symbolic);
    EXPECT_EQ(text(c.magic, false), c.numeric);
  }
}

TEST(MachoVocabulary, CpuTypesAndSubtypes) {
  struct Case {
    uint32_t cputype;
    uint32_t cpusubtype;
    const char* type;
    const char* subtype;
    const char* numeric_type;
    const char* numeric_subtype;
  };
  // A subtype has a meaning only for its CPU: 3 is ALL on X86_64 but MC68030_ONLY on MC680X0. The
  // top byte of the subtype is masked off in both forms, so 0x80000003 gives ALL and 3. A known
  // CPU with an unlisted subtype gives "Unknown cpu subtype", while an unknown CPU gives
  // "Unexpected cpu type" in both places. SPARC, ALPHA and PPC64 show ALL here even for 77, 5 and
  // 9.
  const Case cases[] = {
      {0xffffffff, 0, "ANY", "Unknown cpu subtype", "4294967295", "0"},
      {0x01000007, 0x80000003, "X86_64", "ALL", "16777223", "3"},
      {0x01000007, 8, "X86_64", "Haswell", "16777223", "8"},
      {0x01000007, 5, "X86_64", "Unknown cpu subtype", "16777223", "5"},
      {7, 132, "I386", "486SX", "7", "132"},
      {1, 12, "VAX", "UVAXIII", "1", "12"},
      {6, 0, "MC680X0", "Unknown cpu subtype", "6", "0"},
      {6, 3, "MC680X0", "MC68030_ONLY", "6", "3"},
      {8, 7, "MIPS", "R3000", "8", "7"},
      {10, 1, "MC98000", "MC98601", "10", "1"},
      {11, 1, "HPPA", "7100LC", "11", "1"},
      {12, 17, "ARM", "V8M", "12", "17"},
      {12, 3, "ARM", "Unknown cpu subtype", "12", "3"},
      {0x0100000c, 2, "ARM64", "E", "16777228", "2"},
      {0x0200000c, 1, "ARM64_32", "V8", "33554444", "1"},
      {0x0200000c, 2, "ARM64_32", "Unknown cpu subtype", "33554444", "2"},
      {13, 2, "MC88000", "MC88110", "13", "2"},
      {14, 77, "SPARC", "ALL", "14", "77"},
      {15, 1, "I860", "860", "15", "1"},
      {16, 5, "ALPHA", "ALL", "16", "5"},
      {18, 100, "PPC", "970", "18", "100"},
      {0x01000012, 0xff000009, "PPC64", "ALL", "16777234", "9"},
      {99, 0, "Unexpected cpu type", "Unexpected cpu type", "99", "0"},
      {0x00000007 | 0x02000000, 3, "Unexpected cpu type", "Unexpected cpu type", "33554439", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.subtype);
    EXPECT_EQ(cpu_type_text(c.cputype, true), c.type);
    EXPECT_EQ(cpu_subtype_text(c.cputype, c.cpusubtype, true), c.subtype);
    EXPECT_EQ(cpu_type_text(c.cputype, false), c.numeric_type);
    EXPECT_EQ(cpu_subtype_text(c.cputype, c.cpusubtype, false), c.numeric_subtype);
  }
}

TEST(MachoVocabulary, FileTypes) {
  EXPECT_EQ(file_type_text(1, true), "OBJECT");
  EXPECT_EQ(file_type_text(6, true), "DYLIB");
  EXPECT_EQ(file_type_text(12, true), "FILESET");
  EXPECT_EQ(file_type_text(0, true), "Unexpected filetype");
  EXPECT_EQ(file_type_text(13, true), "Unexpected filetype");
  EXPECT_EQ(file_type_text(13, false), "13");
}

TEST(MachoVocabulary, HeaderFlags) {
  const std::string zeros80 = "0x" + std::string(78, '0');
  struct Case {
    uint32_t flags;
    std::string symbolic;
    std::string numeric;
  };
  // Bits without a name are left over after the named ones and follow as one hex number 80
  // characters wide: 0x40004 gives DYLDLINK, then 0x, 73 zeros and 40000. The names come in a
  // fixed order that is not that of the bits: DEAD_STRIPPABLE_DYLIB, 0x400000, stands before PIE,
  // 0x200000, and NO_REEXPORTED_DYLIBS, 0x100000, after both.
  const Case cases[] = {
      {0x00200085, "NOUNDEFS DYLDLINK TWOLEVEL PIE", "0x00200085"},
      {0x00600000, "DEAD_STRIPPABLE_DYLIB PIE", "0x00600000"},
      {0x00700000, "DEAD_STRIPPABLE_DYLIB PIE NO_REEXPORTED_DYLIBS", "0x00700000"},
      {0, zeros80, "0x00000000"},
      {0x40004, "DYLDLINK 0x" + std::string(73, '0') + "40000", "0x00040004"},
      {0x80000000, "0x" + std::string(70, '0') + "80000000", "0x80000000"},
      {0x04002000, "SUBSECTIONS_VIA_SYMBOLS NLIST_OUTOFSYNC_WITH_DYLDINFO", "0x04002000"},
      {0x01800000, "MH_HAS_TLV_DESCRIPTORS MH_NO_HEAP_EXECUTION", "0x01800000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numeric);
    EXPECT_EQ(header_flags_text(c.flags, true), c.symbolic);
    EXPECT_EQ(header_flags_text(c.flags, false), c.numeric);
  }
  EXPECT_EQ(header_flags_text(0, true).size(), 80u);
}

TEST(MachoVocabulary, LoadCommandNames) {
  EXPECT_EQ(load_command_name(0x1), "LC_SEGMENT");
  EXPECT_EQ(load_command_name(0x19), "LC_SEGMENT_64");
  EXPECT_EQ(load_command_name(0x32), "LC_BUILD_VERSION");
  EXPECT_EQ(load_command_name(0x80000000), "LC_REQ_DYLD");
  EXPECT_EQ(load_command_name(0x80000028), "LC_MAIN");
  EXPECT_EQ(load_command_name(0x80000035), "LC_FILESET_ENTRY");
  EXPECT_EQ(load_command_name(0x36), "LC_ATOM_INFO");
  // The lookup takes the whole number, LC_REQ_DYLD bit included: 0x80000028 is LC_MAIN but 0x28
  // has no name, and 0x80000019 is not LC_SEGMENT_64. A number without a name gives LC_ and its
  // hex value.
  for (uint32_t unnamed : {0x0u, 0x18u, 0x1cu, 0x1fu, 0x23u, 0x28u, 0x33u, 0x80000001u,
                           0x80000019u, 0x80000036u}) {
    EXPECT_EQ(load_command_name(unnamed), "LC_" + hex(unnamed)) << unnamed;
  }
  // Counts the names among 512 numbers, 0 to 0xff with and without the top bit; a comparison adds
  // 1 when the text is not the fallback. LC_REQ_DYLD itself is one of the 56. A name added in this
  // range changes the total.
  int named = 0;
  for (uint32_t low = 0; low < 0x100; ++low) {
    named += load_command_name(low) != "LC_" + hex(low);
    named += load_command_name(0x80000000 | low) != "LC_" + hex(0x80000000 | low);
  }
  EXPECT_EQ(named, 56);
}

TEST(MachoVocabulary, SectionFlags) {
  struct Case {
    uint32_t flags;
    const char* symbolic;
    const char* numeric;
  };
  // The low byte is the type, the rest are attributes. 0xfe000706 is type 6 with seven attributes
  // from 0xfe000000 and three from 0x700. An attribute bit without a name, such as 0x800, leaves
  // the list empty, whereas "(none)" means that no attribute bit is set. Type 0x16 still has a
  // name and 0x17 does not.
  const Case cases[] = {
      {0x80000400, "      type S_REGULAR\nattributes PURE_INSTRUCTIONS SOME_INSTRUCTIONS",
       "     flags 0x80000400"},
      {0x00000002, "      type S_CSTRING_LITERALS\nattributes (none)", "     flags 0x2"},
      {0x00000800, "      type S_REGULAR\nattributes ", "     flags 0x800"},
      {0x00000016, "      type S_INIT_FUNC_OFFSETS\nattributes (none)", "     flags 0x16"},
      {0x00000017, "      type unsupported section type\nattributes (none)", "     flags 0x17"},
      {0x000000ff, "      type unsupported section type\nattributes (none)", "     flags 0xff"},
      {0xfe000706,
       "      type S_NON_LAZY_SYMBOL_POINTERS\nattributes PURE_INSTRUCTIONS NO_TOC "
       "STRIP_STATIC_SYMS NO_DEAD_STRIP LIVE_SUPPORT SELF_MODIFYING_CODE DEBUG "
       "SOME_INSTRUCTIONS EXT_RELOC LOC_RELOC",
       "     flags 0xfe000706"},
      {0, "      type S_REGULAR\nattributes (none)", "     flags 0x0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numeric);
    EXPECT_EQ(section_flags_text(c.flags, true), c.symbolic);
    EXPECT_EQ(section_flags_text(c.flags, false), c.numeric);
  }
}

TEST(MachoVocabulary, SegmentFlags) {
  struct Case {
    uint32_t flags;
    const char* symbolic;
    const char* numeric;
  };
  // Bits that match no name are gathered into one number with at least six digits: 0x28 is 0x8,
  // PROTECTED_VERSION_1, and 0x20, shown as 0x000020. The numeric form is not padded.
  const Case cases[] = {
      {0, "(none)", "0x0"},
      {0x28, "PROTECTED_VERSION_1 0x000020 (unknown flags)", "0x28"},
      {0x1f, "HIGHVM FVMLIB NORELOC PROTECTED_VERSION_1 SG_READ_ONLY", "0x1f"},
      {0x12345600, "0x12345600 (unknown flags)", "0x12345600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numeric);
    EXPECT_EQ(segment_flags_text(c.flags, true), c.symbolic);
    EXPECT_EQ(segment_flags_text(c.flags, false), c.numeric);
  }
}

TEST(MachoVocabulary, Protections) {
  // Only the low three bits count, 1 for r, 2 for w and 4 for x. 9 is 8 + 1 and gives r--;
  // 0xfffffffc has just the 4 among them and gives --x.
  const std::pair<uint32_t, const char*> cases[] = {
      {7, "rwx"}, {5, "r-x"}, {0, "---"}, {9, "r--"}, {2, "-w-"}, {0xfffffffc, "--x"}};
  for (const auto& [protection, text] : cases) {
    EXPECT_EQ(protection_text(protection, true), text) << protection;
    EXPECT_EQ(protection_text(protection, false), std::to_string(protection));
  }
}

TEST(MachoVocabulary, PlatformsAndTools) {
  EXPECT_EQ(platform_text(1, true), "MACOS");
  EXPECT_EQ(platform_text(6, true), "MACCATALYST");
  EXPECT_EQ(platform_text(12, true), "XROSSIMULATOR");
  EXPECT_EQ(platform_text(0, true), "unknown");
  EXPECT_EQ(platform_text(13, true), "unknown");
  EXPECT_EQ(platform_text(13, false), "13");
  EXPECT_EQ(tool_text(1, true), "clang");
  EXPECT_EQ(tool_text(2, true), "swift");
  EXPECT_EQ(tool_text(3, true), "LD");
  EXPECT_EQ(tool_text(4, true), "unknown tool");
  EXPECT_EQ(tool_text(4, false), "4");
}

TEST(MachoVocabulary, SymbolTypes) {
  // A bit in 0xe0 makes the symbol a debugging entry, and N_STAB then replaces everything else,
  // even for 0xff. Otherwise 0x0e selects the type, 0x10 adds N_PEXT and 0x01 adds N_EXT: 0x1f is
  // N_SECT N_PEXT N_EXT. 0x05 and 0x18 carry the types 4 and 8, which have no name, and the whole
  // text becomes "unsupported?".
  const std::pair<uint8_t, const char*> cases[] = {
      {0x0f, "N_SECT N_EXT"}, {0x1e, "N_SECT N_PEXT"},   {0x1f, "N_SECT N_PEXT N_EXT"},
      {0x00, "N_UNDF"},       {0x01, "N_UNDF N_EXT"},    {0x02, "N_ABS"},
      {0x0a, "N_INDR"},       {0x0c, "N_PBUD"},          {0x20, "N_STAB"},
      {0x24, "N_STAB"},       {0xff, "N_STAB"},          {0x05, "unsupported?"},
      {0x18, "unsupported?"},
  };
  for (const auto& [n_type, text] : cases) {
    // Cast to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(symbol_type_text(n_type), text) << int(n_type);
  }
}

// ---- Headers ----

TEST(MachoHeaderText, LittleEndianExecutableInBothModes) {
  // The fields are magic, CPU type, subtype, file type, ncmds, sizeofcmds and flags. The magic is
  // the one a little-endian file gives when its first four bytes are read big-endian, hence
  // MH_CIGAM64, and the numeric form turns it back to 0xfeedfacf.
  const MachoHeader header{0xcffaedfe, 0x01000007, 3, 2, 16, 1376, 0x00200085};
  EXPECT_EQ(header_text(header, true),
            "Mach header\n"
            "      magic  cputype cpusubtype    filetype ncmds sizeofcmds      flags\n"
            " MH_CIGAM64   X86_64        ALL     EXECUTE    16       1376 NOUNDEFS DYLDLINK "
            "TWOLEVEL PIE\n");
  EXPECT_EQ(header_text(header, false),
            "Mach header\n"
            "      magic  cputype cpusubtype    filetype ncmds sizeofcmds      flags\n"
            " 0xfeedfacf 16777223          3           2    16       1376 0x00200085\n");
}

TEST(MachoHeaderText, EdgeCases) {
  const MachoHeader big_endian_32{0xfeedface, 18, 0, 1, 3, 200, 0};
  EXPECT_EQ(header_text(big_endian_32, true),
            "Mach header\n"
            "      magic  cputype cpusubtype    filetype ncmds sizeofcmds      flags\n"
            "   MH_MAGIC      PPC        ALL      OBJECT     3        200 0x" +
                std::string(78, '0') + "\n");
  EXPECT_EQ(header_text(big_endian_32, false),
            "Mach header\n"
            "      magic  cputype cpusubtype    filetype ncmds sizeofcmds      flags\n"
            " 0xcefaedfe       18          0           1     3        200 0x00000000\n");

  // Column widths are minimums: a longer text such as the unexpected magic, or an ncmds of 123456
  // under a five-character heading, pushes the rest to the right and nothing is cut. A single
  // short flag name is still right-aligned to ten characters.
  const MachoHeader wide{0x12345678, 0x01000007, 0x80000003, 99, 123456, 1, 1};
  EXPECT_EQ(header_text(wide, true),
            "Mach header\n"
            "      magic  cputype cpusubtype    filetype ncmds sizeofcmds      flags\n"
            " Unexpected macho header   X86_64        ALL Unexpected filetype 123456          1 "
            "  NOUNDEFS\n");
  EXPECT_EQ(header_text(wide, false),
            "Mach header\n"
            "      magic  cputype cpusubtype    filetype ncmds sizeofcmds      flags\n"
            " 0x78563412 16777223          3          99 123456          1 0x00000001\n");
}

TEST(MachoHeaderText, FatHeader) {
  EXPECT_EQ(fat_header_text(0xbebafeca, 2, true), "     magic FAT_CIGAM\n nfat_arch 2\n");
  EXPECT_EQ(fat_header_text(0xbebafeca, 2, false), "     magic 0xcafebabe\n nfat_arch 2\n");
  EXPECT_EQ(fat_header_text(0, 4294967295u, true),
            "     magic Unexpected macho fat header\n nfat_arch 4294967295\n");
}

TEST(MachoHeaderText, FatSliceNames) {
  struct Case {
    uint64_t index;
    uint32_t cputype;
    uint32_t cpusubtype;
    const char* name;
  };
  // The leading 0 is a fixed prefix and not padding: index 10 gives 010. The subtype follows the
  // type without a space, and ALL is left out, so subtype 3 of X86_64 gives just "00 X86_64".
  // Fallback texts are joined in the same way.
  const Case cases[] = {
      {0, 0x01000007, 3, "00 X86_64"},
      {1, 0x0100000c, 2, "01 ARM64E"},
      {2, 0x01000007, 8, "02 X86_64Haswell"},
      {3, 0x0100000c, 0x80000001, "03 ARM64V8"},
      {10, 14, 5, "010 SPARC"},
      {4, 0xffffffff, 7, "04 ANYUnknown cpu subtype"},
      {5, 42, 0, "05 Unexpected cpu typeUnexpected cpu type"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fat_slice_name(c.index, c.cputype, c.cpusubtype), c.name);
  }
}

// ---- Value formats ----

TEST(MachoValueFormats, Versions) {
  struct Case {
    uint32_t version;
    const char* dylib;
    const char* plain;
  };
  // A version holds 16 bits for the first number and 8 for each of the others: 0x05270000 is
  // 0x527, thus 1319, then 0 and 0. The dylib form keeps all three numbers; the plain form drops
  // the third when it is 0 but keeps the second.
  const Case cases[] = {
      {0x00010000, "1.0.0", "1.0"},
      {0x000e0000, "14.0.0", "14.0"},
      {0x000e0200, "14.2.0", "14.2"},
      {0x000e0203, "14.2.3", "14.2.3"},
      {0x05270000, "1319.0.0", "1319.0"},
      {0xffffffff, "65535.255.255", "65535.255.255"},
      {0, "0.0.0", "0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dylib);
    EXPECT_EQ(dylib_version_text(c.version, true), c.dylib);
    EXPECT_EQ(version_text(c.version, true), c.plain);
    EXPECT_EQ(dylib_version_text(c.version, false), std::to_string(c.version));
    EXPECT_EQ(version_text(c.version, false), std::to_string(c.version));
  }
}

// Packs the five parts into 64 bits, 24 for the first and 10 for each of the rest. Nothing is
// masked, so b to e must stay within 1023 or they run into the part before them.
uint64_t source_version(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) {
  return a << 40 | b << 30 | c << 20 | d << 10 | e;
}

TEST(MachoValueFormats, SourceVersions) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0.0"},
      {source_version(1300, 10, 5, 0, 0), "1300.10.5"},
      {source_version(1, 0, 0, 0, 0), "1.0"},
      {source_version(1, 0, 0, 4, 0), "1.0.0.4"},
      {source_version(1, 0, 0, 0, 4), "1.0.0.0.4"},
      {source_version(0xffffff, 1023, 1023, 1023, 1023), "16777215.1023.1023.1023.1023"},
      {source_version(0, 7, 0, 0, 0), "0.7"},
  };
  for (const auto& [version, text] : cases) {
    EXPECT_EQ(source_version_text(version, true), text);
    EXPECT_EQ(source_version_text(version, false), std::to_string(version));
  }
}

TEST(MachoValueFormats, TimeStamps) {
  // The text is in UTC with the day padded by a space. The dates test the leap-day rules: 2000 has
  // a 29 February, while in 2100 the second after 28 February 23:59:59 is 1 March. 2147483648 is
  // one past the largest signed 32-bit number, so the seconds must not be taken as one.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0 Thu Jan  1 00:00:00 1970"},
      {2, "2 Thu Jan  1 00:00:02 1970"},
      {86399, "86399 Thu Jan  1 23:59:59 1970"},
      {86400, "86400 Fri Jan  2 00:00:00 1970"},
      {68169600, "68169600 Tue Feb 29 00:00:00 1972"},
      {946684799, "946684799 Fri Dec 31 23:59:59 1999"},
      {951782400, "951782400 Tue Feb 29 00:00:00 2000"},
      {951868800, "951868800 Wed Mar  1 00:00:00 2000"},
      {978307200, "978307200 Mon Jan  1 00:00:00 2001"},
      {1700000000, "1700000000 Tue Nov 14 22:13:20 2023"},
      {2147483648, "2147483648 Tue Jan 19 03:14:08 2038"},
      {4107542399, "4107542399 Sun Feb 28 23:59:59 2100"},
      {4107542400, "4107542400 Mon Mar  1 00:00:00 2100"},
      {4294967295, "4294967295 Sun Feb  7 06:28:15 2106"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(time_stamp_text(seconds), text);
  }
}

TEST(MachoValueFormats, Uuids) {
  // The bytes are written in their stored order, in upper case, split into groups of 4, 2, 2, 2
  // and 6 bytes.
  const std::vector<uint8_t> counting = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(uuid_text(counting), "00112233-4455-6677-8899-AABBCCDDEEFF");
  const std::vector<uint8_t> repeated(16, 0xab);
  EXPECT_EQ(uuid_text(repeated), "ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB");
}

TEST(MachoValueFormats, NameFields) {
  using namespace std::string_view_literals;
  // The name ends at the first NUL, at the first byte that is not valid UTF-8, or after 16 bytes
  // if neither comes. So a leading NUL gives an empty name, 0xff ends one at "__T", and the valid
  // pair c3 a9 stays.
  EXPECT_EQ(name_field_text(as_bytes("__TEXT\0\0\0\0\0\0\0\0\0\0"sv)), "__TEXT");
  EXPECT_EQ(name_field_text(as_bytes("__0123456789abcd"sv)), "__0123456789abcd");
  EXPECT_EQ(name_field_text(as_bytes("\0_TEXT\0\0\0\0\0\0\0\0\0\0"sv)), "");
  // The literal is split after 0xff because the E behind it would otherwise be taken as a further
  // hex digit.
  EXPECT_EQ(name_field_text(as_bytes("__T\xff" "EXT\0\0\0\0\0\0\0\0\0"sv)), "__T");
  EXPECT_EQ(name_field_text(as_bytes("__\xc3\xa9t\0\0\0\0\0\0\0\0\0\0\0"sv)), "__\xc3\xa9t");
}

TEST(MachoValueFormats, LoadCommandStrings) {
  using namespace std::string_view_literals;
  // An LC_LOAD_DYLINKER command whose name offset is the case's; its 25 bytes end in
  // "/usr/lib\0xyz\0" from offset 12.
  auto name_text = [](uint32_t offset, std::string_view tail) {
    CommandBytes bytes;
    // cmdsize counts the 12 bytes of cmd, cmdsize and the offset and then the tail, so the command
    // ends with the tail's last byte.
    bytes.u32(0xe).u32(12 + tail.size()).u32(offset).raw(tail);
    return render_decoded<DylinkerCommand>(bytes, [](const LoadCommandRef&, const DylinkerCommand& dylinker) {
      return command_string_text(dylinker.name);
    });
  };
  struct Case {
    uint32_t offset;
    std::optional<std::string> text;
  };
  // /usr/lib takes offsets 12 to 19 and its NUL 20; xyz takes 21 to 23 and its NUL 24. An offset
  // on a NUL gives an empty string, which is not the same as no string: 25, the first offset past
  // the command, gives nullopt.
  const Case cases[] = {
      {12, "/usr/lib"},
      {20, ""},
      {21, "xyz"},
      {24, ""},
      {25, std::nullopt},
      {0xffffffff, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_text(c.offset, "/usr/lib\0xyz\0"sv), c.text) << c.offset;
  }
  // No NUL before the end of the command means no string, whereas invalid UTF-8, as in the next
  // line, only cuts it.
  EXPECT_EQ(name_text(12, "/usr/lib"sv), std::nullopt);
  EXPECT_EQ(name_text(12, "/us\xc0r\0"sv), "/us");
}

// ---- Load command texts ----

CommandBytes text_segment_64() {
  CommandBytes bytes;
  bytes.u32(0x19).u32(552).name16("__TEXT");
  bytes.u64(0x100000000).u64(0x4000).u64(0).u64(16384);
  bytes.u32(5).u32(5).u32(6).u32(0);
  // The six section headers, which must lie inside the command for it to be decoded.
  for (int word = 0; word < 6 * 80 / 8; ++word) bytes.u64(0);
  return bytes;
}

TEST(MachoLoadCommandText, Segment64InBothModes) {
  const CommandBytes bytes = text_segment_64();
  // Addresses and sizes in memory are hex with at least 14 digits; file offset and size are
  // decimal. Turning names off changes only the protections and flags.
  EXPECT_EQ(render_decoded<MachoSegment>(bytes, segment_command_text, true),
            "      cmd LC_SEGMENT_64\n"
            "  cmdsize 552\n"
            "  segname __TEXT\n"
            "   vmaddr 0x00000100000000\n"
            "   vmsize 0x00000000004000\n"
            "  fileoff 0\n"
            " filesize 16384\n"
            "  maxprot r-x\n"
            " initprot r-x\n"
            "   nsects 6\n"
            "    flags (none)\n");
  EXPECT_EQ(render_decoded<MachoSegment>(bytes, segment_command_text, false),
            "      cmd LC_SEGMENT_64\n"
            "  cmdsize 552\n"
            "  segname __TEXT\n"
            "   vmaddr 0x00000100000000\n"
            "   vmsize 0x00000000004000\n"
            "  fileoff 0\n"
            " filesize 16384\n"
            "  maxprot 5\n"
            " initprot 5\n"
            "   nsects 6\n"
            "    flags 0x0\n");
}

TEST(MachoLoadCommandText, Segment32BigEndianWithFullNameAndFlags) {
  CommandBytes bytes(/*big_endian=*/true);
  bytes.u32(0x1).u32(56).name16("__0123456789abcd");
  bytes.u32(0x1000).u32(0x2000).u32(4096).u32(8192);
  bytes.u32(7).u32(3).u32(0).u32(0x28);
  EXPECT_EQ(render_decoded<MachoSegment>(bytes, segment_command_text, true),
            "      cmd LC_SEGMENT\n"
            "  cmdsize 56\n"
            "  segname __0123456789abcd\n"
            "   vmaddr 0x00000000001000\n"
            "   vmsize 0x00000000002000\n"
            "  fileoff 4096\n"
            " filesize 8192\n"
            "  maxprot rwx\n"
            " initprot rw-\n"
            "   nsects 0\n"
            "    flags PROTECTED_VERSION_1 0x000020 (unknown flags)\n");
}

TEST(MachoLoadCommandText, SegmentWithLargeAddressAndInvalidName) {
  using namespace std::string_view_literals;
  CommandBytes bytes;
  // 0x80 cannot start a UTF-8 character, so the name ends before it. The two values below need 16
  // digits and must not be cut to 14.
  bytes.u32(0x19).u32(72).raw("__DA\x80TA\0\0\0\0\0\0\0\0\0"sv);
  bytes.u64(0xffffffffffffffff).u64(0x123456789abcdef0).u64(0).u64(0);
  bytes.u32(0).u32(0).u32(0).u32(0);
  const std::string text = render_decoded<MachoSegment>(bytes, segment_command_text, true);
  EXPECT_NE(text.find("  segname __DA\n"), std::string::npos);
  EXPECT_NE(text.find("   vmaddr 0xffffffffffffffff\n"), std::string::npos);
  EXPECT_NE(text.find("   vmsize 0x123456789abcdef0\n"), std::string::npos);
}

CommandBytes dylib_command(uint32_t name_offset, std::string_view name_and_padding) {
  CommandBytes bytes;
  // Six words of fixed fields make 24 bytes. The offset is passed apart from the name, so a test
  // can point it into the name, at its end or far beyond.
  bytes.u32(0xc).u32(24 + name_and_padding.size()).u32(name_offset).u32(2);
  bytes.u32(0x05270000).u32(0x00010000).raw(name_and_padding);
  return bytes;
}

TEST(MachoLoadCommandText, DylibInBothModes) {
  using namespace std::string_view_literals;
  const CommandBytes bytes = dylib_command(24, "/usr/lib/libfoo.dylib\0\0\0"sv);
  EXPECT_EQ(render_decoded<DylibCommand>(bytes, dylib_command_text, true),
            "          cmd LC_LOAD_DYLIB\n"
            "      cmdsize 48\n"
            "         name /usr/lib/libfoo.dylib (offset 24)\n"
            "   time stamp 2 Thu Jan  1 00:00:02 1970\n"
            "      current version 1319.0.0\n"
            "compatibility version 1.0.0\n");
  EXPECT_EQ(render_decoded<DylibCommand>(bytes, dylib_command_text, false),
            "          cmd LC_LOAD_DYLIB\n"
            "      cmdsize 48\n"
            "         name /usr/lib/libfoo.dylib (offset 24)\n"
            "   time stamp 2 Thu Jan  1 00:00:02 1970\n"
            "      current version 86441984\n"
            "compatibility version 65536\n");
}

TEST(MachoLoadCommandText, DylibNameEdgeCases) {
  using namespace std::string_view_literals;
  const std::string name_line_invalid_utf8 = "         name /usr/l (offset 24)\n";
  EXPECT_NE(render_decoded<DylibCommand>(dylib_command(24, "/usr/l\xfe" "b.dylib\0"sv), dylib_command_text, true)
                ->find(name_line_invalid_utf8),
            std::string::npos);
  EXPECT_NE(render_decoded<DylibCommand>(dylib_command(28, "abcdlib\0"sv), dylib_command_text, true)
                ->find("         name lib (offset 28)\n"),
            std::string::npos);
  // The record still decodes, but the text function gives nullopt for the whole command when the
  // name has no NUL inside it. The next two cases put the offset at 40, equal to cmdsize, and far
  // outside.
  EXPECT_EQ(render_decoded<DylibCommand>(dylib_command(24, "/usr/lib/libfoo"sv), dylib_command_text, true),
            std::nullopt);
  EXPECT_EQ(render_decoded<DylibCommand>(dylib_command(40, "/usr/lib/libfoo\0"sv), dylib_command_text, true),
            std::nullopt);
  EXPECT_EQ(render_decoded<DylibCommand>(dylib_command(0xffffffff, "x\0"sv), dylib_command_text, false),
            std::nullopt);
}

TEST(MachoLoadCommandText, Dylinker) {
  using namespace std::string_view_literals;
  CommandBytes bytes(/*big_endian=*/true);
  bytes.u32(0xe).u32(28).u32(12).raw("/usr/lib/dyld\0\0\0"sv);
  EXPECT_EQ(render_decoded<DylinkerCommand>(bytes, dylinker_command_text),
            "     cmd LC_LOAD_DYLINKER\n"
            " cmdsize 28\n"
            "    name /usr/lib/dyld (offset 12)\n");

  // Several kinds share DylinkerCommand, 0xe, 0xf and 0x27 in this test; the cmd line takes its
  // name from the number in the command.
  CommandBytes environment;
  environment.u32(0x27).u32(24).u32(12).raw("A=1\0\0\0\0\0"sv);
  EXPECT_EQ(render_decoded<DylinkerCommand>(environment, dylinker_command_text),
            "     cmd LC_DYLD_ENVIRONMENT\n"
            " cmdsize 24\n"
            "    name A=1 (offset 12)\n");

  CommandBytes unterminated;
  unterminated.u32(0xf).u32(16).u32(12).raw("dyld"sv);
  EXPECT_EQ(render_decoded<DylinkerCommand>(unterminated, dylinker_command_text), std::nullopt);
}

TEST(MachoLoadCommandText, Uuid) {
  CommandBytes bytes;
  bytes.u32(0x1b).u32(24).raw("\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10");
  EXPECT_EQ(render_decoded<UuidCommand>(bytes, uuid_command_text),
            "     cmd LC_UUID\n"
            " cmdsize 24\n"
            "    uuid 01234567-89AB-CDEF-FEDC-BA9876543210\n");
}

TEST(MachoLoadCommandText, SymtabAndDysymtab) {
  CommandBytes symtab(/*big_endian=*/true);
  symtab.u32(0x2).u32(24).u32(4096).u32(12).u32(4288).u32(200);
  EXPECT_EQ(render_decoded<SymtabCommand>(symtab, symtab_command_text),
            "     cmd LC_SYMTAB\n"
            " cmdsize 24\n"
            "  symoff 4096\n"
            "   nsyms 12\n"
            "  stroff 4288\n"
            " strsize 200\n");

  CommandBytes dysymtab;
  dysymtab.u32(0xb).u32(80);
  // 18 fields after cmd and cmdsize make 80 bytes. Each gets a different value, so two fields read
  // in the wrong order would show.
  for (uint32_t field = 1; field <= 18; ++field) dysymtab.u32(field * 10);
  EXPECT_EQ(render_decoded<DysymtabCommand>(dysymtab, dysymtab_command_text),
            "            cmd LC_DYSYMTAB\n"
            "        cmdsize 80\n"
            "      ilocalsym 10\n"
            "      nlocalsym 20\n"
            "     iextdefsym 30\n"
            "     nextdefsym 40\n"
            "      iundefsym 50\n"
            "      nundefsym 60\n"
            "         tocoff 70\n"
            "           ntoc 80\n"
            "      modtaboff 90\n"
            "        nmodtab 100\n"
            "   extrefsymoff 110\n"
            "    nextrefsyms 120\n"
            " indirectsymoff 130\n"
            "  nindirectsyms 140\n"
            "      extreloff 150\n"
            "        nextrel 160\n"
            "      locreloff 170\n"
            "        nlocrel 180\n");
}

TEST(MachoLoadCommandText, LinkeditDataAndDyldInfo) {
  CommandBytes linkedit;
  linkedit.u32(0x80000034).u32(16).u32(32768).u32(96);
  EXPECT_EQ(render_decoded<LinkeditDataCommand>(linkedit, linkedit_data_command_text),
            "      cmd LC_DYLD_CHAINED_FIXUPS\n"
            "  cmdsize 16\n"
            "  dataoff 32768\n"
            " datasize 96\n");

  CommandBytes dyld_info;
  dyld_info.u32(0x80000022).u32(48);
  for (uint32_t field = 1; field <= 10; ++field) dyld_info.u32(field);
  EXPECT_EQ(render_decoded<DyldInfoCommand>(dyld_info, dyld_info_command_text),
            "            cmd LC_DYLD_INFO_ONLY\n"
            "        cmdsize 48\n"
            "     rebase_off 1\n"
            "    rebase_size 2\n"
            "       bind_off 3\n"
            "      bind_size 4\n"
            "  weak_bind_off 5\n"
            " weak_bind_size 6\n"
            "  lazy_bind_off 7\n"
            " lazy_bind_size 8\n"
            "     export_off 9\n"
            "    export_size 10\n");
}

TEST(MachoLoadCommandText, EntryPointAndSourceVersion) {
  CommandBytes main_command(/*big_endian=*/true);
  // The entry offset does not fit in 32 bits: 0x100003f50 is 4294983504, and a reader that took
  // only the low half would print 16208. In big-endian order the high half comes first.
  main_command.u32(0x80000028).u32(24).u64(0x100003f50).u64(0);
  EXPECT_EQ(render_decoded<EntryPointCommand>(main_command, entry_point_command_text),
            "       cmd LC_MAIN\n"
            "   cmdsize 24\n"
            "  entryoff 4294983504\n"
            " stacksize 0\n");

  CommandBytes source;
  source.u32(0x2a).u32(16).u64(source_version(1300, 10, 5, 0, 0));
  EXPECT_EQ(render_decoded<SourceVersionCommand>(source, source_version_command_text, true),
            "      cmd LC_SOURCE_VERSION\n"
            "  cmdsize 16\n"
            "  version 1300.10.5\n");
  EXPECT_EQ(render_decoded<SourceVersionCommand>(source, source_version_command_text, false),
            "      cmd LC_SOURCE_VERSION\n"
            "  cmdsize 16\n"
            "  version " + std::to_string(source_version(1300, 10, 5, 0, 0)) + "\n");
}

CommandBytes build_version_command(uint32_t platform, const std::vector<BuildToolVersion>& tools) {
  CommandBytes bytes;
  // 24 fixed bytes plus 8 for each tool; cmdsize and the tool count both come from the list, so
  // they agree with the entries.
  bytes.u32(0x32).u32(24 + 8 * tools.size()).u32(platform).u32(0x000e0000).u32(0x000e0200);
  bytes.u32(tools.size());
  for (const BuildToolVersion& tool : tools) bytes.u32(tool.tool).u32(tool.version);
  return bytes;
}

TEST(MachoLoadCommandText, BuildVersion) {
  // 0x03fe is 1022 and 0x01 is 1, so this reads 1022.1; 0x05dc0028 is 1500.0.40, whose middle 0
  // stays because the last number is not 0.
  const BuildToolVersion ld{3, 0x03fe0100};
  const BuildToolVersion clang{1, 0x05dc0028};
  const std::vector<BuildToolVersion> one{ld};
  const std::vector<BuildToolVersion> two{ld, clang};
  EXPECT_EQ(render_decoded<BuildVersionCommand>(build_version_command(1, one), build_version_command_text, true),
            "     cmd LC_BUILD_VERSION\n"
            " cmdsize 32\n"
            "platform MACOS\n"
            "   minos 14.0\n"
            "     sdk 14.2\n"
            "  ntools 1\n"
            "    tool LD\n"
            " version 1022.1\n");
  // A blank line stands between two tools and not after the last.
  EXPECT_EQ(render_decoded<BuildVersionCommand>(build_version_command(1, two), build_version_command_text, true),
            "     cmd LC_BUILD_VERSION\n"
            " cmdsize 40\n"
            "platform MACOS\n"
            "   minos 14.0\n"
            "     sdk 14.2\n"
            "  ntools 2\n"
            "    tool LD\n"
            " version 1022.1\n"
            "\n"
            "    tool clang\n"
            " version 1500.0.40\n");
  EXPECT_EQ(render_decoded<BuildVersionCommand>(build_version_command(1, one), build_version_command_text, false),
            "     cmd LC_BUILD_VERSION\n"
            " cmdsize 32\n"
            "platform 1\n"
            "   minos 917504\n"
            "     sdk 918016\n"
            "  ntools 1\n"
            "    tool 3\n"
            " version 66978048\n");
}

TEST(MachoLoadCommandText, BuildVersionWithoutToolsAndUnknownValues) {
  // Without tools the text ends at the ntools line.
  EXPECT_EQ(render_decoded<BuildVersionCommand>(build_version_command(0, {}), build_version_command_text, true),
            "     cmd LC_BUILD_VERSION\n"
            " cmdsize 24\n"
            "platform unknown\n"
            "   minos 14.0\n"
            "     sdk 14.2\n"
            "  ntools 0\n");
  EXPECT_EQ(build_tool_text({4, 0x000e0203}, true), "    tool unknown tool\n version 14.2.3\n");
}

}  // namespace
}  // namespace tessel
