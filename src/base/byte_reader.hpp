// Bounds-checked access to input bytes in a chosen byte order. Every read of an
// input file goes through this type, so no offset taken from a file can reach
// outside its buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace tessel {

using Bytes = std::span<const uint8_t>;

// A byte range [start, end) of a buffer.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t size() const { return end - start; }
  bool operator==(const ByteRange&) const = default;
};

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(Bytes data, bool big_endian) : data_(data), big_endian_(big_endian) {}

  Bytes data() const { return data_; }
  uint64_t size() const { return data_.size(); }
  bool big_endian() const { return big_endian_; }

  // True when [offset, offset + length) lies inside the buffer; never overflows.
  bool contains(uint64_t offset, uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  std::optional<Bytes> bytes(uint64_t offset, uint64_t length) const {
    if (!contains(offset, length)) return std::nullopt;
    return data_.subspan(offset, length);
  }
  std::optional<Bytes> bytes(ByteRange range) const {
    if (range.end < range.start) return std::nullopt;
    return bytes(range.start, range.size());
  }
  // A reader over [offset, offset + length) with the same byte order.
  std::optional<ByteReader> sub(uint64_t offset, uint64_t length) const {
    auto part = bytes(offset, length);
    if (!part) return std::nullopt;
    return ByteReader(*part, big_endian_);
  }

  std::optional<uint8_t> u8(uint64_t offset) const {
    if (!contains(offset, 1)) return std::nullopt;
    return data_[offset];
  }
  std::optional<uint16_t> u16(uint64_t offset) const { return read<uint16_t>(offset); }
  std::optional<uint32_t> u32(uint64_t offset) const { return read<uint32_t>(offset); }
  std::optional<uint64_t> u64(uint64_t offset) const { return read<uint64_t>(offset); }

  // The bytes from `offset` up to (not including) the first NUL byte of the buffer;
  // nothing when the offset is outside or no NUL follows.
  std::optional<Bytes> c_string(uint64_t offset) const {
    if (offset >= data_.size()) return std::nullopt;
    const void* nul = std::memchr(data_.data() + offset, 0, data_.size() - offset);
    if (nul == nullptr) return std::nullopt;
    return data_.subspan(offset, static_cast<const uint8_t*>(nul) - (data_.data() + offset));
  }

 private:
  template <typename T>
  std::optional<T> read(uint64_t offset) const {
    if (!contains(offset, sizeof(T))) return std::nullopt;
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      size_t shift = big_endian_ ? (sizeof(T) - 1 - i) * 8 : i * 8;
      value |= static_cast<T>(static_cast<T>(data_[offset + i]) << shift);
    }
    return value;
  }

  Bytes data_;
  bool big_endian_ = false;
};

// Reads consecutive fields from a ByteReader. A read past the end yields 0 and
// marks the cursor as failed, so a record is read whole and checked once with ok().
class Cursor {
 public:
  Cursor(ByteReader reader, uint64_t offset) : reader_(reader), offset_(offset) {}

  uint8_t u8() { return take(reader_.u8(offset_), 1); }
  uint16_t u16() { return take(reader_.u16(offset_), 2); }
  uint32_t u32() { return take(reader_.u32(offset_), 4); }
  uint64_t u64() { return take(reader_.u64(offset_), 8); }
  // A 32-bit or 64-bit field, widened to 64 bits without sign extension.
  uint64_t word(bool is64) { return is64 ? u64() : u32(); }
  Bytes bytes(uint64_t length) {
    auto part = reader_.bytes(offset_, length);
    if (!part) {
      ok_ = false;
      return {};
    }
    offset_ += length;
    return *part;
  }

  // An unsigned LEB128 number; a number that runs past the end or needs more than
  // 64 bits fails the cursor.
  uint64_t uleb128() {
    uint64_t value = 0;
    for (unsigned shift = 0; ok_; shift += 7) {
      auto byte = reader_.u8(offset_);
      if (!byte || (shift == 63 && *byte > 1)) break;
      ++offset_;
      value |= static_cast<uint64_t>(*byte & 0x7f) << shift;
      if ((*byte & 0x80) == 0) return value;
    }
    ok_ = false;
    return 0;
  }

  // A signed LEB128 number, sign-extended from its last byte; fails like uleb128().
  int64_t sleb128() {
    uint64_t value = 0;
    for (unsigned shift = 0; ok_ && shift < 64; shift += 7) {
      auto byte = reader_.u8(offset_);
      if (!byte) break;
      ++offset_;
      value |= static_cast<uint64_t>(*byte & 0x7f) << shift;
      if ((*byte & 0x80) != 0) continue;
      if (shift + 7 < 64 && (*byte & 0x40) != 0) value |= ~uint64_t{0} << (shift + 7);
      return static_cast<int64_t>(value);
    }
    ok_ = false;
    return 0;
  }

  // Moves to `offset`; a failed cursor stays failed.
  void seek(uint64_t offset) { offset_ = offset; }

  bool ok() const { return ok_; }
  uint64_t offset() const { return offset_; }

 private:
  template <typename T>
  T take(std::optional<T> value, uint64_t width) {
    if (!value) {
      ok_ = false;
      return 0;
    }
    offset_ += width;
    return *value;
  }

  ByteReader reader_;
  uint64_t offset_;
  bool ok_ = true;
};

// A table of NUL-terminated names. A name is found in time proportional to its length:
// the end of the last NUL is known up front, so an offset with no NUL after it is
// refused at once instead of being scanned to the table's end.
class StringTable {
 public:
  StringTable() = default;
  explicit StringTable(Bytes data) : data_(data) {
    for (size_t i = data.size(); i > 0; --i) {
      if (data[i - 1] == 0) {
        names_end_ = i;
        break;
      }
    }
  }

  Bytes data() const { return data_; }
  // True when the name at `offset` can be read; in constant time.
  bool has_name(uint64_t offset) const { return offset < names_end_; }
  // The name at `offset`, without its NUL; nothing when the offset is outside or no NUL follows.
  std::optional<Bytes> at(uint64_t offset) const {
    if (!has_name(offset)) return std::nullopt;
    return ByteReader(data_.first(names_end_), false).c_string(offset);
  }

 private:
  Bytes data_;
  size_t names_end_ = 0;
};

inline std::string_view as_text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tessel
