/*
 * Recognises the two forms of compressed section and unpacks their streams with zlib or zstd. A
 * header is first parsed into a description holding the claimed size and the remaining stream, and
 * decompression then works from that description alone. Both decoders write into one shared piece
 * buffer, which passes full pieces to the caller and enforces the claimed size. Collecting the
 * whole result in memory uses the same path, after a check that the claim is plausible for the
 * stream.
 */
#include "elf/read/compressed_sections.hpp"

#include <zlib.h>
#include <zstd.h>

#include <array>
#include <memory>

#include "elf/read/constants.hpp"

namespace tessel {
namespace {

constexpr std::string_view ZDEBUG_PREFIX = ".zdebug";
constexpr std::string_view ZDEBUG_MAGIC = "ZLIB";
constexpr uint64_t ZDEBUG_HEADER_SIZE = 12;
// Whole rows of the hex dump, so a piece never splits one.
constexpr size_t PIECE_SIZE = size_t{1} << 18;
constexpr uint64_t WHOLE_RATIO_LIMIT = 2048;
// Extra allowance for small streams, worth 512 units of the ratio. A stream of 100 bytes may thus
// claim up to 613 * 2048 - 1 = 1255423 bytes. The check divides the claimed size rather than
// multiplying the stream's, so a huge value cannot overflow it.
constexpr uint64_t WHOLE_SLACK_BYTES = uint64_t{1} << 20;

Result<CompressedSection> compression_header(const ElfView& elf, Bytes bytes) {
  Cursor cursor(ByteReader(bytes, elf.file.big_endian()), 0);
  CompressedSection section;
  section.type = cursor.u32();
  // Only the 64-bit header has this word between type and size; it must be read past for the size
  // to come from the right place.
  if (elf.is64) cursor.u32();  // ch_reserved
  section.size = cursor.word(elf.is64);
  section.alignment = cursor.word(elf.is64);
  // One check after all the reads is enough, and it comes before the offset is used to cut the
  // stream.
  if (!cursor.ok()) return format_error("Compression header is past the end of the section", 0);
  section.stream = bytes.subspan(cursor.offset());
  return section;
}

Result<CompressedSection> zdebug_header(Bytes bytes) {
  // The size is big-endian whatever the byte order of the ELF file.
  Cursor cursor(ByteReader(bytes, true), 0);
  Bytes magic = cursor.bytes(ZDEBUG_MAGIC.size());
  const uint64_t size = cursor.u64();
  if (!cursor.ok() || std::string_view(reinterpret_cast<const char*>(magic.data()), magic.size()) != ZDEBUG_MAGIC) {
    return format_error("A .zdebug section without its \"ZLIB\" header", 0);
  }
  CompressedSection section;
  section.form = CompressedSection::Form::ZdebugHeader;
  section.type = ELFCOMPRESS_ZLIB;
  section.size = size;
  // Four bytes of magic and eight of size, which the cursor has already shown to be present.
  section.stream = bytes.subspan(ZDEBUG_HEADER_SIZE);
  return section;
}

// Hands the pieces of `out` on as they fill, and the rest at the end; counts what it made
// and refuses to make more than `limit`.
class PieceOutput {
 public:
  PieceOutput(uint64_t limit, const std::function<void(Bytes)>& take) : limit_(limit), take_(take) {}

  // Room for the next bytes: at most what is left of the limit (and one byte more, to
  // tell a stream that makes too much).
  std::span<uint8_t> room() {
    // With a limit of 100 and 100 bytes made, one byte of room is left. The decoder can still
    // reach its end mark, and a 101st byte shows that the stream is too long.
    const uint64_t left = limit_ - made_ + 1;
    return std::span<uint8_t>(piece_.data() + used_, std::min<uint64_t>(PIECE_SIZE - used_, left));
  }
  // Takes `count` bytes written into room(); false when they go past the limit.
  bool filled(size_t count) {
    used_ += count;
    made_ += count;
    if (made_ > limit_) {
      // Takes the excess back out of the piece, so the bytes handed on never go past the limit.
      used_ -= static_cast<size_t>(made_ - limit_);
      made_ = limit_;
      return false;
    }
    // Emptying a full piece at once leaves space in the buffer for the next call to room().
    if (used_ == PIECE_SIZE) hand_on();
    return true;
  }
  void hand_on() {
    // The buffer is reused afterwards, so the receiver must use or copy the bytes before it
    // returns. It is not called for an empty piece.
    if (used_ != 0) take_(Bytes(piece_.data(), used_));
    used_ = 0;
  }
  uint64_t made() const { return made_; }

 private:
  uint64_t limit_;
  const std::function<void(Bytes)>& take_;
  // Held on the heap because 256 KiB is much for a stack. It must be declared before `piece_`,
  // which is bound to it during construction.
  std::unique_ptr<std::array<uint8_t, PIECE_SIZE>> storage_ = std::make_unique<std::array<uint8_t, PIECE_SIZE>>();
  std::array<uint8_t, PIECE_SIZE>& piece_ = *storage_;
  size_t used_ = 0;
  uint64_t made_ = 0;
};

Error too_long(uint64_t size) {
  return format_error("The stream makes more than the " + std::to_string(size) + " bytes its header gives");
}

std::optional<Error> inflate_zlib(Bytes stream, uint64_t size, PieceOutput& output) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return failure("Cannot start zlib");
  z.next_in = const_cast<Bytef*>(stream.data());
  std::optional<Error> error;
  uint64_t consumed = 0;
  for (;;) {
    const uint64_t in_left = stream.size() - consumed;
    // zlib counts input in 32 bits, so a longer stream is offered in parts. zlib advances next_in
    // itself, and `consumed` tracks the position in 64 bits.
    z.avail_in = static_cast<uInt>(std::min<uint64_t>(in_left, UINT32_MAX));
    std::span<uint8_t> room = output.room();
    z.next_out = room.data();
    z.avail_out = static_cast<uInt>(room.size());
    const uInt avail_in_before = z.avail_in;
    const int status = inflate(&z, Z_NO_FLUSH);
    consumed += avail_in_before - z.avail_in;
    // The output is counted before the status is looked at, so bytes made by a call that also
    // fails are kept.
    if (!output.filled(room.size() - z.avail_out)) {
      error = too_long(size);
      break;
    }
    // Bytes after the end of the stream are ignored.
    if (status == Z_STREAM_END) break;
    if (status != Z_OK) {
      // Z_BUF_ERROR means that no progress was possible. With all input consumed that is a stream
      // cut short; other failures are reported as invalid data.
      const bool ended = status == Z_BUF_ERROR && consumed == stream.size();
      error = format_error(ended ? std::string("The zlib stream ends early")
                                 : "Invalid zlib stream: " + std::string(z.msg != nullptr ? z.msg : zError(status)),
                           consumed);
      break;
    }
  }
  // Every way out of the loop is a break, so that zlib's state is released here.
  inflateEnd(&z);
  return error;
}

std::optional<Error> decompress_zstd(Bytes stream, uint64_t size, PieceOutput& output) {
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> z(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!z) return failure("Cannot start zstd");
  ZSTD_inBuffer in{stream.data(), stream.size(), 0};
  for (;;) {
    std::span<uint8_t> room = output.room();
    ZSTD_outBuffer out{room.data(), room.size(), 0};
    const size_t status = ZSTD_decompressStream(z.get(), &out, &in);
    if (ZSTD_isError(status)) return format_error("Invalid zstd stream: " + std::string(ZSTD_getErrorName(status)), in.pos);
    if (!output.filled(out.pos)) return too_long(size);
    // Zero means that a frame is complete and all its output has been delivered; anything after
    // that frame is not read.
    if (status == 0) return std::nullopt;
    // Unfilled room shows that the decoder has nothing left to deliver and needs more input. If
    // the room was filled, output may still be waiting inside it, so the loop goes round again.
    if (in.pos == in.size && out.pos < out.size) return format_error("The zstd stream ends early", in.pos);
  }
}

}  // namespace

std::optional<Result<CompressedSection>> compressed_section(const ElfView& elf, const ElfSectionHeader& section,
                                                           std::string_view name, Bytes bytes) {
  // Such a section occupies no bytes in the file, so there is no header to read whatever its flags
  // or name say.
  if (section.type == SHT_NOBITS) return std::nullopt;
  // The flag is tested before the name, so a flagged section is read with the ELF header form even
  // if it is called .zdebug.
  if (section.flags & SHF_COMPRESSED) return compression_header(elf, bytes);
  if (name.starts_with(ZDEBUG_PREFIX)) return zdebug_header(bytes);
  return std::nullopt;
}

Decompressed decompress(const CompressedSection& section, const std::function<void(Bytes)>& take) {
  PieceOutput output(section.size, take);
  std::optional<Error> error;
  switch (section.type) {
    case ELFCOMPRESS_ZLIB: error = inflate_zlib(section.stream, section.size, output); break;
    case ELFCOMPRESS_ZSTD: error = decompress_zstd(section.stream, section.size, output); break;
    default: error = format_error("Unknown compression type " + std::to_string(section.type));
  }
  // Runs after a failure too, so the receiver gets the last partial piece and the size returned
  // equals the bytes handed over.
  output.hand_on();
  // Streams that make too much were stopped in the decoders; this catches one that ends properly
  // but short, unless an earlier error already explains it.
  if (!error && output.made() < section.size) {
    error = format_error("The stream makes " + std::to_string(output.made()) + " of the " +
                         std::to_string(section.size) + " bytes its header gives");
  }
  return Decompressed{output.made(), std::move(error)};
}

Result<std::vector<uint8_t>> decompressed_bytes(const CompressedSection& section) {
  // Held whole, the bytes are bounded by what a stream can make of its size (zlib makes
  // at most about a thousand bytes of one), not only by what the header claims.
  if (section.size / WHOLE_RATIO_LIMIT > section.stream.size() + WHOLE_SLACK_BYTES / WHOLE_RATIO_LIMIT) {
    return format_error("The size its header gives is more than " + std::to_string(WHOLE_RATIO_LIMIT) +
                        " times the stream's");
  }
  std::vector<uint8_t> bytes;
  const Decompressed outcome = decompress(section, [&bytes](Bytes piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
  // The partial bytes are discarded here, unlike in the piecewise form, where the receiver already
  // has them.
  if (outcome.error) return *outcome.error;
  return bytes;
}

}  // namespace tessel
