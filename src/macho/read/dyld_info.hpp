// The load-time data of LC_DYLD_INFO and LC_DYLD_INFO_ONLY, decoded into records: the
// rebase and bind opcode streams run into the fixups they describe, and the export
// trie walked into the symbols it exports. The export trie of LC_DYLD_EXPORTS_TRIE is
// the same structure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "macho/read/chained_pointer.hpp"
#include "macho/read/view.hpp"

namespace tessel {

// What the decoders and their texts need of the file around the data: the segments
// that opcodes and chains address by index, the sections that name an address, the
// dylibs that ordinals count, and the base that export offsets are relative to.
struct DyldImage {
  ByteReader file;
  bool is64 = false;
  std::vector<MachoSegment> segments;
  std::vector<MachoSection> sections;
  // The last path component of each dependent dylib's install name, in ordinal order.
  std::vector<std::string> dylibs;
  // The address of the segment that maps the start of the file (__TEXT).
  uint64_t text_base = 0;

  uint64_t pointer_size() const { return is64 ? 8 : 4; }
};

DyldImage dyld_image(const MachoView& view);

enum class BindTable { Bind, WeakBind, LazyBind };

// One fixup a rebase or bind stream yields. Rebases leave the bind fields empty; a
// weak-bind row that only announces a non-weak definition has no location. A fixup of
// a threaded chain holds the arm64e pointer at its location (authentication, the
// rebase target, the bind's own addend).
struct DyldFixup {
  bool has_location = true;
  uint8_t segment = 0;
  uint64_t segment_offset = 0;
  uint8_t type = 0;
  int64_t addend = 0;
  int64_t ordinal = 0;
  Bytes symbol;
  uint8_t symbol_flags = 0;
  std::optional<ChainedPointer> threaded;
};

// Receives each fixup a stream yields, as it is yielded.
using FixupVisitor = std::function<void(const DyldFixup&)>;

// Runs a stream found at file offset `stream_offset`, handing each fixup to `each`;
// the problem that stopped the stream after them, if any. A stream never yields more
// fixups than its image's file and the stream have bytes, so a hostile count costs no
// more than that.
std::optional<Error> run_rebase_opcodes(const DyldImage& image, ByteReader stream, uint64_t stream_offset,
                                        const FixupVisitor& each);
// Threaded bind streams (BIND_OPCODE_THREADED) apply chains of arm64e pointers that hold
// rebases as well as binds: run_bind_opcodes yields the binds, run_threaded_rebases the
// rebases of the same stream's chains, with the problem that stopped the stream once it
// had applied a chain. A chain is walked inside its segment's file bytes.
std::optional<Error> run_bind_opcodes(const DyldImage& image, ByteReader stream, uint64_t stream_offset,
                                      BindTable table, const FixupVisitor& each);
std::optional<Error> run_threaded_rebases(const DyldImage& image, ByteReader bind_stream, uint64_t stream_offset,
                                          const FixupVisitor& each);

struct ExportedSymbol {
  std::string_view name;  // valid while the visitor runs
  uint64_t flags = 0;
  uint64_t address = 0;   // offset from the text base, or absolute; the dylib ordinal of a re-export
  uint64_t resolver = 0;  // stub-and-resolver symbols only
  Bytes import_name;      // re-exports only; empty when the name is kept
};

using ExportVisitor = std::function<void(const ExportedSymbol&)>;

// Walks the trie depth first in edge order (a node's own symbol before its children),
// handing each symbol to `each`. No two nodes may share a byte: every node is read at
// most once, which bounds the walk, and every name, by the trie's size, and stops a
// cycle or a shared node with an error instead of looping.
std::optional<Error> walk_export_trie(ByteReader trie, uint64_t trie_offset, const ExportVisitor& each);

}  // namespace tessel
