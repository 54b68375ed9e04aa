/*
 * Decodes chained fixups data into records and then follows the chains through the segments of the
 * image. Decoding reads the fixed header first, because its offsets locate the symbol names, the
 * imports and the chain starts; a problem in one of these parts is stored beside it and does not
 * stop the others. Walking takes the decoded starts, finds each chain's first pointer in the file,
 * decodes it by the segment's pointer format and steps on by its `next` field. Fixups and errors
 * reach the visitor as rows, all drawn from one budget.
 */
#include "macho/read/chained_fixups.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/text.hpp"
#include "macho/read/dyld_constants.hpp"

namespace tessel {

namespace {

constexpr uint64_t STARTS_IN_IMAGE_ENTRY_SIZE = 4;
constexpr uint64_t PAGE_START_SIZE = 2;

// Bits [shift, shift + count) of `value`.
constexpr uint64_t bits(uint64_t value, unsigned shift, unsigned count) {
  // `count` must stay below 64, since shifting a 64-bit value by 64 is undefined. For example,
  // shift 51 and count 11 give bits 51 to 61.
  return (value >> shift) & ((uint64_t{1} << count) - 1);
}

// The low `count` bits of `value` as a signed number.
constexpr int64_t signed_bits(uint64_t value, unsigned count) {
  // Flipping the sign bit and then subtracting it extends the sign. With 19 bits, 0x7ffff becomes
  // 0x3ffff, and taking away 0x40000 leaves -1; a 5 becomes 0x40005 and returns to 5.
  const uint64_t sign = uint64_t{1} << (count - 1);
  return static_cast<int64_t>((value ^ sign) - sign);
}

// An import's ordinal field, with the top values read as the special negative ordinals.
int64_t import_ordinal(uint64_t field, unsigned width) {
  // Only the top 15 values are negative, so this is not plain sign extension. With 8 bits the
  // limit is 0xf1: 0xff gives -1 and 0xf1 gives -15, while 0xf0 remains library ordinal 240.
  const uint64_t special_from = (uint64_t{1} << width) - 0xf;
  return field >= special_from ? static_cast<int64_t>(field) - (int64_t{1} << width) : static_cast<int64_t>(field);
}

// The bytes one import record takes, which must match what read_import consumes. 0 marks an
// unknown format, and read_imports has to test for it before dividing by the size.
uint64_t import_size(uint32_t format) {
  switch (format) {
    case DYLD_CHAINED_IMPORT:
      return 4;
    case DYLD_CHAINED_IMPORT_ADDEND:
      return 8;
    case DYLD_CHAINED_IMPORT_ADDEND64:
      return 16;
    default:
      return 0;
  }
}

ChainedImport read_import(Cursor& cursor, uint32_t format) {
  ChainedImport import;
  // This format has a 16-bit ordinal and a full 32-bit name offset, with bits 17 to 31 unused, so
  // it cannot share the narrower layout below.
  if (format == DYLD_CHAINED_IMPORT_ADDEND64) {
    const uint64_t fields = cursor.u64();
    import.ordinal = import_ordinal(bits(fields, 0, 16), 16);
    import.weak = bits(fields, 16, 1) != 0;
    import.name_offset = static_cast<uint32_t>(bits(fields, 32, 32));
    import.addend = static_cast<int64_t>(cursor.u64());
    return import;
  }
  const uint32_t fields = cursor.u32();
  import.ordinal = import_ordinal(bits(fields, 0, 8), 8);
  import.weak = bits(fields, 8, 1) != 0;
  import.name_offset = static_cast<uint32_t>(bits(fields, 9, 23));
  // The cast to int32_t comes before the widening to 64 bits, so a stored 0xffffffff becomes an
  // addend of -1. The format without addends keeps the default 0.
  if (format == DYLD_CHAINED_IMPORT_ADDEND) import.addend = static_cast<int32_t>(cursor.u32());
  return import;
}

void read_imports(const ByteReader& data, uint64_t data_offset, ChainedFixupsData& decoded) {
  const ChainedFixupsHeader& header = decoded.header;
  const uint64_t size = import_size(header.imports_format);
  if (size == 0) {
    decoded.imports_error = format_error("Unknown imports format " + dec(header.imports_format));
    return;
  }
  // Also keeps the subtraction below from wrapping. An offset equal to the data size passes and
  // leaves room for no imports.
  if (header.imports_offset > data.size()) {
    decoded.imports_error = format_error("Imports are outside the fixups data", data_offset + header.imports_offset);
    return;
  }
  // Only the imports that fit are read, so a hostile count costs nothing.
  const uint64_t fitting = (data.size() - header.imports_offset) / size;
  const uint64_t count = std::min<uint64_t>(header.imports_count, fitting);
  Cursor cursor(data, header.imports_offset);
  for (uint64_t i = 0; i < count; ++i) decoded.imports.push_back(read_import(cursor, header.imports_format));
  // The imports that fit are kept, and the error points at the first one missing. With 10 imports
  // of 4 bytes and 16 bytes of room, imports 0 to 3 are read and import 4 is reported.
  if (count < header.imports_count) {
    decoded.imports_error = format_error("Import " + dec(count) + " is outside the fixups data",
                                         data_offset + header.imports_offset + count * size);
  }
}

// `entries_left` is how many page-start entries the data still has room for: the
// segments' entries together never outnumber them, however the offsets overlap.
ChainedSegmentStarts read_segment_starts(const ByteReader& data, uint64_t data_offset, uint64_t at,
                                         uint32_t segment_index, uint64_t& entries_left) {
  ChainedSegmentStarts starts;
  starts.segment_index = segment_index;
  Cursor cursor(data, at);
  starts.size = cursor.u32();
  starts.page_size = cursor.u16();
  starts.pointer_format = cursor.u16();
  starts.segment_offset = cursor.u64();
  starts.max_valid_pointer = cursor.u32();
  starts.page_count = cursor.u16();
  // One check after all the reads covers every fixed field. On failure the page starts stay empty
  // and nothing is taken from `entries_left`.
  if (!cursor.ok()) {
    starts.error = format_error("Chain starts of segment " + dec(segment_index) + " are outside the fixups data",
                                data_offset + at);
    return starts;
  }
  // The entries the size holds beyond the page starts are overflow entries; the page
  // starts themselves are read even when the size is too small for them.
  const uint64_t held = starts.size > CHAINED_STARTS_IN_SEGMENT_FIXED_SIZE
                            ? (starts.size - CHAINED_STARTS_IN_SEGMENT_FIXED_SIZE) / PAGE_START_SIZE
                            : 0;
  // A size 8 bytes above the fixed part holds 4 entries; with a page count of 3, the fourth is an
  // overflow entry. With a page count of 6, 6 entries are wanted despite the size.
  const uint64_t wanted = std::max<uint64_t>(held, starts.page_count);
  const uint64_t fitting = (data.size() - cursor.offset()) / PAGE_START_SIZE;
  const uint64_t count = std::min({wanted, fitting, entries_left});
  entries_left -= count;
  for (uint64_t i = 0; i < count; ++i) starts.page_starts.push_back(cursor.u16());
  // Only missing page starts are an error here. When overflow entries are cut off, walk_multi
  // reports it if a page needs them. Without an error, `page_starts` has at least `page_count`
  // entries, and walk_segment relies on this.
  if (count < starts.page_count) {
    starts.error = format_error("Page starts of segment " + dec(segment_index) + " are outside the fixups data",
                                data_offset + cursor.offset());
  }
  return starts;
}

void read_starts(const ByteReader& data, uint64_t data_offset, ChainedFixupsData& decoded) {
  const uint64_t at = decoded.header.starts_offset;
  Cursor cursor(data, at);
  decoded.segment_count = cursor.u32();
  if (!cursor.ok()) {
    decoded.starts_error = format_error("Chain starts are outside the fixups data", data_offset + at);
    return;
  }
  const uint64_t fitting = (data.size() - cursor.offset()) / STARTS_IN_IMAGE_ENTRY_SIZE;
  const uint64_t count = std::min<uint64_t>(decoded.segment_count, fitting);
  // Shared by all segments, because several offsets may point at the same bytes. Data of 100 bytes
  // allows 50 entries in total.
  uint64_t entries_left = data.size() / PAGE_START_SIZE;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t offset = cursor.u32();
    // Offsets count from the start of this table, not of the data. A 0 means the segment has no
    // chains and is left out, so a position in `starts` is not a segment number; the record
    // carries `i` for that.
    if (offset != 0) decoded.starts.push_back(read_segment_starts(data, data_offset, at + offset, i, entries_left));
  }
  // The cursor has moved only over the offsets, since each segment is read with a cursor of its
  // own. It therefore stands where the first missing offset would be.
  if (count < decoded.segment_count) {
    decoded.starts_error = format_error("Chain starts of segment " + dec(count) + " are outside the fixups data",
                                        data_offset + cursor.offset());
  }
}

// The formats that share the bit layout of decode_arm64e. Kernel cache formats are not among them,
// as they have a layout without a bind bit.
bool is_arm64e(uint16_t format) {
  return format == DYLD_CHAINED_PTR_ARM64E || format == DYLD_CHAINED_PTR_ARM64E_KERNEL ||
         format == DYLD_CHAINED_PTR_ARM64E_USERLAND || format == DYLD_CHAINED_PTR_ARM64E_FIRMWARE ||
         format == DYLD_CHAINED_PTR_ARM64E_USERLAND24;
}

// Bits 63 and 62 choose among four layouts: authenticated or plain, bind or rebase. They must be
// read first, because the same bits mean different things in each; bits 32 to 47 are the diversity
// when authenticated, but part of the addend or target otherwise.
ChainedPointer decode_arm64e(uint16_t format, uint64_t raw) {
  ChainedPointer pointer;
  pointer.auth = bits(raw, 63, 1) != 0;
  pointer.bind = bits(raw, 62, 1) != 0;
  pointer.next = static_cast<uint32_t>(bits(raw, 51, 11));
  const unsigned ordinal_width = format == DYLD_CHAINED_PTR_ARM64E_USERLAND24 ? 24 : 16;
  if (pointer.bind) {
    pointer.ordinal = static_cast<uint32_t>(bits(raw, 0, ordinal_width));
  } else {
    // An authenticated rebase gives up the bits from 32 on to the diversity and key, so its target
    // is narrower.
    pointer.target = bits(raw, 0, pointer.auth ? 32 : 43);
  }
  if (pointer.auth) {
    pointer.diversity = static_cast<uint16_t>(bits(raw, 32, 16));
    pointer.address_diversity = bits(raw, 48, 1) != 0;
    pointer.key = static_cast<uint8_t>(bits(raw, 49, 2));
  } else if (pointer.bind) {
    // Only a plain bind has room for an addend, and it is signed, unlike those of decode_64 and
    // decode_32.
    pointer.addend = signed_bits(bits(raw, 32, 19), 19);
  } else {
    pointer.high8 = static_cast<uint8_t>(bits(raw, 43, 8));
  }
  return pointer;
}

// `next` is 12 bits wide here, one more than in arm64e, because there is no auth bit at 62.
ChainedPointer decode_64(uint64_t raw) {
  ChainedPointer pointer;
  pointer.bind = bits(raw, 63, 1) != 0;
  pointer.next = static_cast<uint32_t>(bits(raw, 51, 12));
  if (pointer.bind) {
    pointer.ordinal = static_cast<uint32_t>(bits(raw, 0, 24));
    pointer.addend = static_cast<int64_t>(bits(raw, 24, 8));
  } else {
    pointer.target = bits(raw, 0, 36);
    pointer.high8 = static_cast<uint8_t>(bits(raw, 36, 8));
  }
  return pointer;
}

// `raw` is a 32-bit pointer widened to 64 bits, so the bind flag is bit 31. A rebase target above
// the valid range is still a raw value here; walk_chain calls mark_non_pointer to interpret it, as
// that needs the segment's limit.
ChainedPointer decode_32(uint64_t raw) {
  ChainedPointer pointer;
  pointer.bind = bits(raw, 31, 1) != 0;
  pointer.next = static_cast<uint32_t>(bits(raw, 26, 5));
  if (pointer.bind) {
    pointer.ordinal = static_cast<uint32_t>(bits(raw, 0, 20));
    pointer.addend = static_cast<int64_t>(bits(raw, 20, 6));
  } else {
    pointer.target = bits(raw, 0, 26);
  }
  return pointer;
}

// These pointers are rebases only, so `bind` stays false. The diversity, address diversity and key
// are filled in even when `auth` is false, so a reader must check `auth` first.
ChainedPointer decode_kernel_cache(uint64_t raw) {
  ChainedPointer pointer;
  pointer.target = bits(raw, 0, 30);
  pointer.cache_level = static_cast<uint8_t>(bits(raw, 30, 2));
  pointer.diversity = static_cast<uint16_t>(bits(raw, 32, 16));
  pointer.address_diversity = bits(raw, 48, 1) != 0;
  pointer.key = static_cast<uint8_t>(bits(raw, 49, 2));
  pointer.next = static_cast<uint32_t>(bits(raw, 51, 12));
  pointer.auth = bits(raw, 63, 1) != 0;
  return pointer;
}

// Walks the chains of the file with one budget of pointer reads.
class ChainWalk {
 public:
  // The image and visitor are held by reference and must outlive the walk. The budget bounds the
  // total work, since several starts may lead into the same chain and repeat its fixups.
  ChainWalk(const DyldImage& image, const ChainedFixupVisitor& each)
      : image_(image), each_(each), budget_(image.file.size()) {}

  void walk(const ChainedFixupsData& data) {
    for (const ChainedSegmentStarts& starts : data.starts) {
      // A segment whose starts were not read whole yields its error row and none of its pages are
      // walked. This keeps the page index in walk_segment within `page_starts`.
      const bool go_on = starts.error ? add_row(*starts.error) : walk_segment(starts);
      if (!go_on) return;
    }
  }

 private:
  // False when the walk as a whole has to stop.
  bool walk_segment(const ChainedSegmentStarts& starts) {
    auto layout = chained_pointer_layout(starts.pointer_format);
    // An error here ends only this segment: error() returns true while budget remains, so the walk
    // moves on to the next one.
    if (!layout) return error("Unknown pointer format " + dec(starts.pointer_format), std::nullopt);
    if (starts.segment_index >= image_.segments.size()) {
      return error("Segment index " + dec(starts.segment_index) + " is out of range", std::nullopt);
    }
    if (starts.page_size == 0)
      return error("Segment " + dec(starts.segment_index) + " has a page size of 0", std::nullopt);
    for (uint16_t page = 0; page < starts.page_count; ++page) {
      const uint16_t start = starts.page_starts[page];
      // Has to come before the multi test, because the value for no chain, 0xffff, also has the
      // multi bit set and would be taken for an overflow index.
      if (start == DYLD_CHAINED_PTR_START_NONE) continue;
      const bool go_on = (start & DYLD_CHAINED_PTR_START_MULTI) != 0
                             ? walk_multi(starts, *layout, page, start & ~DYLD_CHAINED_PTR_START_MULTI)
                             : walk_chain(starts, *layout, page, start);
      if (!go_on) return false;
    }
    return true;
  }

  // A page with several chains lists their starts among the overflow entries, the
  // last one marked.
  bool walk_multi(const ChainedSegmentStarts& starts, const ChainedPointerLayout& layout, uint16_t page,
                  uint64_t index) {
    // The index counts from the first page start, not from the first overflow entry. Entries
    // 0x0010 and 0x8020 give chains at offsets 0x10 and 0x20, the second being the last. An index
    // past the end goes straight to the error below.
    for (; index < starts.page_starts.size(); ++index) {
      const uint16_t entry = starts.page_starts[index];
      if (!walk_chain(starts, layout, page, entry & ~DYLD_CHAINED_PTR_START_LAST)) return false;
      if ((entry & DYLD_CHAINED_PTR_START_LAST) != 0) return true;
    }
    return error(
        "Chain starts of page " + dec(page) + " of segment " + dec(starts.segment_index) + " have no last entry",
        std::nullopt);
  }

  // Each link moves forward inside the page, so a chain has at most page_size / stride
  // links before it would leave the page.
  bool walk_chain(const ChainedSegmentStarts& starts, const ChainedPointerLayout& layout, uint16_t page,
                  uint64_t offset) {
    const MachoSegment& segment = image_.segments[starts.segment_index];
    const uint64_t page_start = uint64_t{page} * starts.page_size;
    while (true) {
      // Offsets count from the page start. With a page size of 0x1000, a link at 0xff8 with `next`
      // 1 and stride 8 reaches 0x1000 and is refused. Every step adds at least one byte, so this
      // test also ends the loop.
      if (offset >= starts.page_size) {
        return error("Chain leaves page " + dec(page) + " of segment " + dec(starts.segment_index), std::nullopt);
      }
      ChainedFixup fixup;
      fixup.format = layout.format;
      fixup.segment_index = starts.segment_index;
      fixup.address = segment.vmaddr + page_start + offset;
      // Tests the sum below for wrapping before it is made. The subtractions cannot wrap, as both
      // numbers come from 16-bit page values.
      if (segment.fileoff > UINT64_MAX - page_start - offset) {
        return error("Chain leaves the file at address " + hex(fixup.address), std::nullopt);
      }
      fixup.file_offset = segment.fileoff + page_start + offset;
      // An unreadable 32-bit value stays empty when widened, so one test below serves both widths.
      const std::optional<uint64_t> raw = layout.width == 8
                                              ? image_.file.u64(fixup.file_offset)
                                              : std::optional<uint64_t>(image_.file.u32(fixup.file_offset));
      if (!raw) return error("Chain leaves the file at address " + hex(fixup.address), fixup.file_offset);
      fixup.raw = *raw;
      fixup.pointer = decode_chained_pointer(layout.format, *raw);
      if (layout.format == DYLD_CHAINED_PTR_32) mark_non_pointer(starts.max_valid_pointer, fixup.pointer);
      if (!add_row(fixup)) return false;
      // Tested after the row is added, so the last pointer of a chain is reported too.
      if (fixup.pointer.next == 0) return true;
      offset += uint64_t{fixup.pointer.next} * layout.stride;
    }
  }

  // dyld stores a value v that is not a pointer as v + (0x04000000 + max_valid_pointer) / 2,
  // which puts it above max_valid_pointer.
  static void mark_non_pointer(uint32_t max_valid_pointer, ChainedPointer& pointer) {
    // With a limit of 0x01000000 the bias is 0x02800000, so a target of 0x02800005 stands for the
    // value 5. Targets up to the limit are real pointers and are left alone.
    if (pointer.bind || pointer.target <= max_valid_pointer) return;
    const uint32_t bias = (uint32_t{0x04000000} + max_valid_pointer) / 2;
    pointer.non_pointer_value = static_cast<uint32_t>(pointer.target - bias);
  }

  // Adds an error row; the walk goes on with the next chain unless the budget is spent.
  bool error(std::string message, std::optional<uint64_t> offset) {
    return add_row(format_error(std::move(message), offset));
  }

  // Every row, error rows too, takes from a budget of one row per byte of the file;
  // false, after a last error row, once it is spent.
  bool add_row(const ChainedFixupRow& row) {
    // The last error goes to the visitor directly, as add_row would find the budget spent again.
    // Callers must pass the false up without adding rows, so that this error appears once. A
    // budget of 100 gives at most 100 rows and this one.
    if (budget_ == 0) {
      each_(format_error("More fixups than the file has bytes"));
      return false;
    }
    --budget_;
    each_(row);
    return true;
  }

  const DyldImage& image_;
  const ChainedFixupVisitor& each_;
  uint64_t budget_;
};

}  // namespace

Result<ChainedFixupsData> decode_chained_fixups(ByteReader data, uint64_t data_offset) {
  ChainedFixupsData decoded;
  Cursor cursor(data, 0);
  ChainedFixupsHeader& header = decoded.header;
  header.fixups_version = cursor.u32();
  header.starts_offset = cursor.u32();
  header.imports_offset = cursor.u32();
  header.symbols_offset = cursor.u32();
  header.imports_count = cursor.u32();
  header.imports_format = cursor.u32();
  header.symbols_format = cursor.u32();
  if (!cursor.ok()) return format_error("Chained fixups header is outside the data", data_offset);
  // An offset equal to the data size is allowed and gives an empty table; a larger one would make
  // the subspan invalid. In other cases the names stay empty and decoding goes on without an
  // error.
  if (header.symbols_format == DYLD_CHAINED_SYMBOL_UNCOMPRESSED && header.symbols_offset <= data.size()) {
    decoded.symbol_names = StringTable(data.data().subspan(header.symbols_offset));
  }
  read_imports(data, data_offset, decoded);
  read_starts(data, data_offset, decoded);
  return decoded;
}

// The values after the format are the pointer width, the stride and whether targets are offsets.
// The stride is not always the width: 8-byte pointers may be chained in steps of 8, 4 or 1 bytes.
std::optional<ChainedPointerLayout> chained_pointer_layout(uint16_t format) {
  switch (format) {
    case DYLD_CHAINED_PTR_ARM64E:
      return ChainedPointerLayout{format, 8, 8, false};
    case DYLD_CHAINED_PTR_ARM64E_USERLAND:
    case DYLD_CHAINED_PTR_ARM64E_USERLAND24:
      return ChainedPointerLayout{format, 8, 8, true};
    case DYLD_CHAINED_PTR_ARM64E_KERNEL:
    case DYLD_CHAINED_PTR_64_KERNEL_CACHE:
      return ChainedPointerLayout{format, 8, 4, true};
    case DYLD_CHAINED_PTR_ARM64E_FIRMWARE:
      return ChainedPointerLayout{format, 8, 4, false};
    case DYLD_CHAINED_PTR_X86_64_KERNEL_CACHE:
      return ChainedPointerLayout{format, 8, 1, true};
    case DYLD_CHAINED_PTR_64:
      return ChainedPointerLayout{format, 8, 4, false};
    case DYLD_CHAINED_PTR_64_OFFSET:
      return ChainedPointerLayout{format, 8, 4, true};
    case DYLD_CHAINED_PTR_32:
    case DYLD_CHAINED_PTR_32_CACHE:
    case DYLD_CHAINED_PTR_32_FIRMWARE:
      return ChainedPointerLayout{format, 4, 4, false};
    default:
      return std::nullopt;
  }
}

// The format must be one that chained_pointer_layout knows, as walk_segment ensures. The default
// branch takes any other number for a kernel cache pointer and reports no error.
ChainedPointer decode_chained_pointer(uint16_t format, uint64_t raw) {
  if (is_arm64e(format)) return decode_arm64e(format, raw);
  switch (format) {
    case DYLD_CHAINED_PTR_64:
    case DYLD_CHAINED_PTR_64_OFFSET:
      return decode_64(raw);
    case DYLD_CHAINED_PTR_32:
      return decode_32(raw);
    case DYLD_CHAINED_PTR_32_CACHE: {
      ChainedPointer pointer;
      pointer.target = bits(raw, 0, 30);
      // Two bits allow at most 3 strides of 4 bytes, so links lie up to 12 bytes apart. No bind
      // bit exists in this format or the next.
      pointer.next = static_cast<uint32_t>(bits(raw, 30, 2));
      return pointer;
    }
    case DYLD_CHAINED_PTR_32_FIRMWARE: {
      ChainedPointer pointer;
      pointer.target = bits(raw, 0, 26);
      // The target is 4 bits shorter than in the cache format, which lets a link reach 63 strides,
      // or 252 bytes.
      pointer.next = static_cast<uint32_t>(bits(raw, 26, 6));
      return pointer;
    }
    default:  // DYLD_CHAINED_PTR_64_KERNEL_CACHE, DYLD_CHAINED_PTR_X86_64_KERNEL_CACHE
      return decode_kernel_cache(raw);
  }
}

void walk_chained_fixups(const DyldImage& image, const ChainedFixupsData& data, const ChainedFixupVisitor& each) {
  // The walker lives only for this call, so each call starts with a full budget.
  ChainWalk(image, each).walk(data);
}

}  // namespace tessel
