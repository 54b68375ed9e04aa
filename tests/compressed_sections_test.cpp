/*
 * Checks the reading of compressed ELF sections, the text that describes them and the hex dump
 * written in pieces. Small helpers build the input in memory: one set makes the streams, another
 * puts a header in front. A table of such sections then goes through compressed_section,
 * decompress and decompressed_bytes, which must agree on the bytes made and the error reported.
 * The pieces handed out by decompress are whole hex dump rows except for the last, and the final
 * test relies on the same rule for HexDumpStream.
 */
#include <gtest/gtest.h>

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "elf/read/compressed_sections.hpp"
#include "elf/read/constants.hpp"
#include "elf/text/compression_text.hpp"
#include "hexdump/hex_dump.hpp"

namespace tessel {
namespace {

using ByteVector = std::vector<uint8_t>;

// The buffer starts at the largest size the stream could need. `size` goes in as that capacity and
// comes back as the length used, to which the buffer is then cut.
ByteVector zlib_stream(const ByteVector& data) {
  uLongf size = compressBound(data.size());
  ByteVector out(size);
  EXPECT_EQ(compress(out.data(), &size, data.data(), data.size()), Z_OK);
  out.resize(size);
  return out;
}

ByteVector zstd_stream(const ByteVector& data) {
  ByteVector out(ZSTD_compressBound(data.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

// Appends the low `width` bytes of the value. For 0x0102 in two bytes the shifts are 8 and 0 when
// big endian, giving 01 02, and 0 and 8 otherwise, giving 02 01. The width may be at most 8, the
// size of the value.
void put(ByteVector& out, uint64_t value, size_t width, bool big_endian) {
  for (size_t i = 0; i < width; ++i) {
    const size_t shift = big_endian ? (width - 1 - i) * 8 : i * 8;
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

// An Elf32_Chdr or Elf64_Chdr, then the stream.
ByteVector with_chdr(bool is64, bool big_endian, uint32_t type, uint64_t size, const ByteVector& stream) {
  ByteVector out;
  put(out, type, 4, big_endian);
  // The 64-bit header has a reserved word here that keeps the 8-byte size aligned. It is 24 bytes
  // long in all, the 32-bit one 12.
  if (is64) put(out, 0, 4, big_endian);
  put(out, size, is64 ? 8 : 4, big_endian);
  put(out, 1, is64 ? 8 : 4, big_endian);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// The size is written big endian whatever the byte order of the file, after the four letters,
// which makes 12 bytes before the stream.
ByteVector with_zdebug_header(uint64_t size, const ByteVector& stream) {
  ByteVector out = {'Z', 'L', 'I', 'B'};
  put(out, size, 8, true);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// The first term alone repeats every 256 bytes. The second changes every 512, so a block put in
// the wrong place shows: byte 0 is 0, while byte 512 is 1.
ByteVector sample_bytes(size_t size) {
  ByteVector data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  return data;
}

struct DecompressCase {
  std::string what;
  bool is64;
  bool big_endian;
  std::string name;
  uint64_t flags;
  ByteVector section;
  // The bytes made (or, when `made_is_prefix`, bytes of which a part is made from the
  // start), and the error that stopped decompressing (or reading the header).
  ByteVector made;
  // Empty when the section decompresses in full.
  std::optional<std::string> error;
  // Set where the number of bytes that come out before the failure depends on the library, so that
  // only a lower and an upper bound can be checked.
  bool made_is_prefix = false;
};

TEST(CompressedSections, HeadersAndStreamsOfEveryFormDecompressToTheSizeTheyGive) {
  const ByteVector data = sample_bytes(300000);
  const ByteVector small = sample_bytes(100);
  ByteVector cut_zlib = zlib_stream(data);
  // The header will still give the full size, so decompressing starts well and runs out of input.
  cut_zlib.resize(1000);
  ByteVector corrupt_zstd = zstd_stream(small);
  // This breaks the magic number at the start of the frame, so the stream fails before it makes a
  // byte.
  corrupt_zstd[0] ^= 0xff;
  // The sizes are chosen around what the streams make: 100 bytes against a header that gives 40 is
  // cut, against 101 is short. The 20 zero bytes are less than the 24 of a 64-bit header.
  const DecompressCase cases[] = {
      {"zlib, 64-bit little endian", true, false, ".debug_info", SHF_COMPRESSED,
       with_chdr(true, false, ELFCOMPRESS_ZLIB, data.size(), zlib_stream(data)), data, std::nullopt},
      {"zstd, 32-bit big endian", false, true, ".debug_line", SHF_COMPRESSED,
       with_chdr(false, true, ELFCOMPRESS_ZSTD, data.size(), zstd_stream(data)), data, std::nullopt},
      {".zdebug, its size always big endian", false, false, ".zdebug_info", 0,
       with_zdebug_header(small.size(), zlib_stream(small)), small, std::nullopt},
      {"a stream that makes more is cut at the size given", true, false, ".debug_info", SHF_COMPRESSED,
       with_chdr(true, false, ELFCOMPRESS_ZSTD, 40, zstd_stream(small)), ByteVector(small.begin(), small.begin() + 40),
       "The stream makes more than the 40 bytes its header gives"},
      {"a stream that makes less", true, false, ".debug_info", SHF_COMPRESSED,
       with_chdr(true, false, ELFCOMPRESS_ZLIB, 101, zlib_stream(small)), small,
       "The stream makes 100 of the 101 bytes its header gives"},
      {"a zlib stream cut short", true, false, ".debug_info", SHF_COMPRESSED,
       with_chdr(true, false, ELFCOMPRESS_ZLIB, data.size(), cut_zlib), data, "The zlib stream ends early", true},
      {"a corrupt zstd stream", true, false, ".debug_info", SHF_COMPRESSED,
       with_chdr(true, false, ELFCOMPRESS_ZSTD, small.size(), corrupt_zstd), {},
       "Invalid zstd stream: Unknown frame descriptor"},
      {"an unknown type", true, false, ".debug_info", SHF_COMPRESSED,
       with_chdr(true, false, 9, small.size(), zlib_stream(small)), {}, "Unknown compression type 9"},
      {"a header past the section's end", true, false, ".debug_info", SHF_COMPRESSED, ByteVector(20, 0), {},
       "Compression header is past the end of the section"},
      {"a .zdebug section without its magic", false, false, ".zdebug_line", 0, ByteVector(20, 0), {},
       "A .zdebug section without its \"ZLIB\" header"},
  };
  for (const DecompressCase& c : cases) {
    ElfView elf;
    elf.is64 = c.is64;
    // The reader holds no bytes and only carries the byte order in which the section's header is
    // to be read.
    elf.file = ByteReader({}, c.big_endian);
    ElfSectionHeader header;
    header.type = SHT_PROGBITS;
    header.flags = c.flags;
    std::optional<Result<CompressedSection>> section = compressed_section(elf, header, c.name, c.section);
    // An empty optional would mean that the section is not compressed at all; a damaged header
    // must give an error instead.
    ASSERT_TRUE(section.has_value()) << c.what;
    // A header that cannot be read ends the case here. If the case expects no error, the
    // comparison with the empty optional fails, so an unexpected error is caught too.
    if (!section->ok()) {
      EXPECT_EQ(section->error().message, c.error) << c.what;
      continue;
    }
    ByteVector made;
    std::vector<size_t> pieces;
    const Decompressed outcome = decompress(**section, [&](Bytes piece) {
      made.insert(made.end(), piece.begin(), piece.end());
      pieces.push_back(piece.size());
    });
    if (c.made_is_prefix) {
      EXPECT_GT(made.size(), 0u) << c.what;
      EXPECT_LT(made.size(), c.made.size()) << c.what;
      EXPECT_TRUE(std::equal(made.begin(), made.end(), c.made.begin())) << c.what;
    } else {
      EXPECT_EQ(made, c.made) << c.what;
    }
    // The size counts what was handed out, also when an error stopped the stream.
    EXPECT_EQ(outcome.size, made.size()) << c.what;
    if (c.error) {
      ASSERT_TRUE(outcome.error.has_value()) << c.what;
      EXPECT_EQ(outcome.error->message, *c.error) << c.what;
      // Where decompress hands out the part it made, this call gives either the whole or an error.
      EXPECT_FALSE(decompressed_bytes(**section).ok()) << c.what;
    } else {
      EXPECT_FALSE(outcome.error.has_value()) << c.what << ": " << outcome.error->message;
      EXPECT_EQ(decompressed_bytes(**section).value(), c.made) << c.what;
    }
    // Every piece but the last is whole rows of a hex dump.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i] % 16, 0u) << c.what;
  }
}

TEST(CompressedSections, SectionsWithoutCompressionAreNone) {
  ElfView elf;
  elf.is64 = true;
  ElfSectionHeader header;
  header.type = SHT_PROGBITS;
  const ByteVector bytes = with_zdebug_header(4, zlib_stream(sample_bytes(4)));
  // The bytes do begin with "ZLIB", but neither the name nor the flags announce compression, and
  // those decide.
  EXPECT_FALSE(compressed_section(elf, header, ".debug_info", bytes).has_value());
  // A section of this type has no bytes in the file, so both the flag and the .zdebug name are
  // disregarded.
  header.type = SHT_NOBITS;
  header.flags = SHF_COMPRESSED;
  EXPECT_FALSE(compressed_section(elf, header, ".zdebug_info", bytes).has_value());
}

TEST(CompressionText, NamesTheFormAndTypeAndTellsHowFarTheStreamWent) {
  const ByteVector stream(95, 0);
  // The stream is 95 zero bytes and is never decompressed here: the text takes its length from it
  // and the rest from the outcome passed in.
  CompressedSection header{CompressedSection::Form::CompressionHeader, ELFCOMPRESS_ZLIB, 145, 1, stream};
  EXPECT_EQ(compression_text(header, Decompressed{145, std::nullopt}, true),
            "format:        SHF_COMPRESSED\n"
            "type:          ELFCOMPRESS_ZLIB\n"
            "size:          145\n"
            "alignment:     1\n"
            "compressed:    95\n"
            "decompressed:  145\n");
  // With the last argument false the form and the type appear in raw form, `chdr` and 0x1, in
  // place of their constants' names.
  EXPECT_EQ(compression_text(header, Decompressed{145, std::nullopt}, false),
            "format:        chdr\n"
            "type:          0x1\n"
            "size:          145\n"
            "alignment:     1\n"
            "compressed:    95\n"
            "decompressed:  145\n");
  // This form has no alignment, so that line is left out rather than shown empty.
  CompressedSection zdebug{CompressedSection::Form::ZdebugHeader, 9, 147, std::nullopt, stream};
  EXPECT_EQ(compression_text(zdebug, Decompressed{0, format_error("Unknown compression type 9")}, true),
            "format:        .zdebug\n"
            "type:          unknown (0x9)\n"
            "size:          147\n"
            "compressed:    95\n"
            "decompressed:  0\n"
            "error: Unknown compression type 9\n");
  // An error that carries an offset gets the position appended; the one above has none and ends
  // after its message.
  const std::string cut = compression_text(header, Decompressed{16, format_error("The zlib stream ends early", 60)}, true);
  EXPECT_TRUE(cut.ends_with("decompressed:  16\nerror: The zlib stream ends early (at byte 60 of the stream)\n")) << cut;
}

TEST(HexDumpStream, PiecesOfWholeRowsGiveTheDumpOfTheWhole) {
  const ByteVector data = sample_bytes(70000);
  // The second base crosses 0x10000 after 16 bytes and the third passes 32 bits after 256, so the
  // address column is tested where it gains digits.
  for (uint64_t base : {uint64_t{0}, uint64_t{0xfff0}, uint64_t{0xffffff00}}) {
    // 17 leaves a last row of one byte, and 65541 leaves 5 bytes after a piece of 65536.
    for (size_t size : {size_t{1}, size_t{16}, size_t{17}, size_t{4096 * 16 + 5}, data.size()}) {
      // Each piece size is a multiple of 16, as the stream needs. The largest, 262144, exceeds the
      // data and so passes everything at once.
      for (size_t piece : {size_t{16}, size_t{4096 * 16}, size_t{1} << 18}) {
        const Bytes whole(data.data(), size);
        StringSink sink;
        HexDumpStream stream(sink, base, size);
        for (size_t at = 0; at < size; at += piece) stream.append(whole.subspan(at, std::min(piece, size - at)));
        // Compared inside EXPECT_TRUE so that a failure prints the three numbers and not two long
        // dumps.
        EXPECT_TRUE(sink.out() == hex_dump(whole, base)) << base << " " << size << " " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace tessel
