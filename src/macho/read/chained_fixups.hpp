// The data of LC_DYLD_CHAINED_FIXUPS decoded into records: its header, the imports
// that binds name, the chain starts of each segment's pages, and every fixup of every
// chain, read from the pointers in the segments themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "macho/read/chained_pointer.hpp"
#include "macho/read/dyld_info.hpp"

namespace tessel {

struct ChainedFixupsHeader {
  uint32_t fixups_version = 0;
  uint32_t starts_offset = 0;
  uint32_t imports_offset = 0;
  uint32_t symbols_offset = 0;
  uint32_t imports_count = 0;
  uint32_t imports_format = 0;
  uint32_t symbols_format = 0;
};

struct ChainedImport {
  int64_t ordinal = 0;  // special ordinals sign-extended
  bool weak = false;
  uint32_t name_offset = 0;  // into the symbol names
  int64_t addend = 0;
};

// The starts of one segment's chains, as dyld_chained_starts_in_segment holds them.
struct ChainedSegmentStarts {
  uint32_t segment_index = 0;
  uint32_t size = 0;
  uint16_t page_size = 0;
  uint16_t pointer_format = 0;
  uint64_t segment_offset = 0;
  uint32_t max_valid_pointer = 0;
  uint16_t page_count = 0;
  // page_count entries, then the overflow entries of pages with several starts.
  std::vector<uint16_t> page_starts;
  std::optional<Error> error;  // why the entry could not be read whole
};

struct ChainedFixupsData {
  ChainedFixupsHeader header;
  // The import names, from symbols_offset to the end of the data; empty when they lie
  // outside it or are compressed.
  StringTable symbol_names;
  std::vector<ChainedImport> imports;
  std::optional<Error> imports_error;
  uint32_t segment_count = 0;
  std::vector<ChainedSegmentStarts> starts;  // segments with chains only
  std::optional<Error> starts_error;
};

// Reads the header, imports and starts of the data at file offset `data_offset`;
// an error when not even the header can be read.
Result<ChainedFixupsData> decode_chained_fixups(ByteReader data, uint64_t data_offset);

// What a pointer format fixes: the width of its pointers, the bytes a `next` step
// counts, and whether rebase targets are offsets from the image base.
struct ChainedPointerLayout {
  uint16_t format = 0;
  uint8_t width = 8;
  uint8_t stride = 8;
  bool target_is_offset = false;
};

// Nothing for a format that is not known.
std::optional<ChainedPointerLayout> chained_pointer_layout(uint16_t format);
ChainedPointer decode_chained_pointer(uint16_t format, uint64_t raw);

struct ChainedFixup {
  uint16_t format = 0;  // the pointer format of its segment
  uint64_t address = 0;
  uint32_t segment_index = 0;
  uint64_t file_offset = 0;
  uint64_t raw = 0;
  ChainedPointer pointer;
};

// A row of the fixups: a fixup, or the problem that ended a chain or the walk.
using ChainedFixupRow = std::variant<ChainedFixup, Error>;

using ChainedFixupVisitor = std::function<void(const ChainedFixupRow&)>;

// Hands every fixup of every chain to `each`, segment by segment and page by page. A
// chain that leaves its page or the file ends with an error row and the walk goes on
// with the next; it stops, with a last error row, after as many rows as the file has
// bytes.
void walk_chained_fixups(const DyldImage& image, const ChainedFixupsData& data, const ChainedFixupVisitor& each);

}  // namespace tessel
