/*
 * Replays dyld's rebase and bind opcode streams and walks the export trie, handing each fixup or
 * symbol to a visitor as soon as it is found. dyld_image first gathers the segments and dylib
 * names that the opcode runs check against. RebaseRun and BindRun share the location, error and
 * budget kept in OpcodeRun, while TrieWalk keeps its own stack of nodes to visit. The first error
 * stops a run and is returned at its end, so what the visitor received before it may be part of a
 * broken table.
 */
#include "macho/read/dyld_info.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "macho/read/chained_fixups.hpp"
#include "macho/read/dyld_constants.hpp"

namespace tessel {

namespace {

// Threaded pointers are laid out as DYLD_CHAINED_PTR_ARM64E lays them out: 8 bytes
// wide, `next` counting 8-byte steps, authenticated rebase targets offsets from the
// image base.
constexpr uint16_t THREADED_POINTER_FORMAT = DYLD_CHAINED_PTR_ARM64E;
// The unit of a link's `next` and the bytes that must remain in the segment for a link to be read.
constexpr uint64_t THREADED_POINTER_SIZE = 8;

// Keeps what follows the last slash: "/usr/lib/libz.1.dylib" gives "libz.1.dylib". A name without
// a slash is returned whole.
std::string leaf_name(Bytes install_name) {
  std::string name = utf8_prefix(install_name);
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string opcode_text(uint8_t byte, NameTable names) {
  // The lookup ignores the immediate, so 0x53 is found as 0x50. For an opcode without a name the
  // text shows the full byte, immediate included.
  auto name = find_name(names, byte & DYLD_OPCODE_MASK);
  return name ? std::string(*name) : "opcode " + hex(byte);
}

// The state an opcode stream runs with, shared by rebase and bind streams.
class OpcodeRun {
 public:
  // Keeps references to `image` and `each`, which must outlive the run. The budget is one step per
  // byte of the file and of the stream: a ULEB count of a few bytes can ask for 2^64 fixups, and
  // this bounds the work.
  OpcodeRun(const DyldImage& image, ByteReader stream, uint64_t stream_offset, const FixupVisitor& each)
      : image_(image),
        stream_(stream),
        stream_offset_(stream_offset),
        each_(each),
        cursor_(stream, 0),
        budget_(image.file.size() + stream.size()) {}

  // Moves the error out, so call it once, after the run.
  std::optional<Error> take_error() { return std::move(error_); }

 protected:
  // An error counts as the end of the stream. That lets an opcode handler call fail and simply
  // return, with no further opcode being read.
  bool at_end() const { return cursor_.offset() >= stream_.size() || error_.has_value(); }

  // Reads the next opcode byte, remembering where it starts for error messages.
  uint8_t next_opcode() {
    // Error offsets point at the opcode rather than at the operand that failed, so this is saved
    // before the cursor moves.
    opcode_at_ = cursor_.offset();
    return cursor_.u8();
  }

  uint64_t uleb() {
    const uint64_t value = cursor_.uleb128();
    // The value returned after a failure means nothing; callers that would emit or set a segment
    // with it test error_ first.
    if (!cursor_.ok()) fail("Malformed ULEB128 number");
    return value;
  }
  int64_t sleb() {
    const int64_t value = cursor_.sleb128();
    if (!cursor_.ok()) fail("Malformed SLEB128 number");
    return value;
  }

  void fail(std::string message) {
    // Keeps the first error, since later ones may just follow from it.
    if (!error_) error_ = format_error(std::move(message), stream_offset_ + opcode_at_);
  }

  void set_segment(uint8_t index, uint64_t offset) {
    // Checks the index but not the offset: later opcodes may still move the location, so emit
    // checks it at the moment of use.
    if (index >= image_.segments.size()) return fail("Segment index " + dec(index) + " is out of range");
    segment_ = index;
    fixup_.segment_offset = offset;
  }

  // Adds the current fixup at the current location; false when the stream has to stop.
  bool emit() {
    if (!segment_) {
      fail("Fixup before any segment is set");
      return false;
    }
    const MachoSegment& segment = image_.segments[*segment_];
    // The bound is vmsize, not filesize, so this check admits locations in the zero-filled tail of
    // a segment.
    if (fixup_.segment_offset >= segment.vmsize) {
      fail("Offset " + hex(fixup_.segment_offset) + " is outside segment " + name_text(segment.segname));
      return false;
    }
    if (!spend()) return false;
    fixup_.segment = *segment_;
    each_(fixup_);
    return true;
  }

  // Takes one step from the budget of fixups and links; false when it is spent.
  bool spend() {
    // Shared by emit and walk_chain, so ordinary fixups and chain links draw on the same total.
    if (budget_ == 0) {
      fail("More fixups than the file has bytes");
      return false;
    }
    --budget_;
    return true;
  }

  // Emits `count` fixups, moving on by the pointer size plus `skip` after each.
  void emit_times(uint64_t count, uint64_t skip) {
    // With 8-byte pointers, a skip of 16 and a count of 3, a start at 0x100 emits 0x100, 0x118 and
    // 0x130 and leaves the location at 0x148. A count of 0 changes nothing. The location is
    // checked before each fixup, not after the last step, so it may end past the segment.
    for (uint64_t i = 0; i < count && !error_; ++i) {
      if (!emit()) return;
      fixup_.segment_offset += skip + image_.pointer_size();
    }
  }

  static std::string name_text(const Name16& name) { return utf8_prefix(name16_bytes(name)); }

  const DyldImage& image_;
  ByteReader stream_;
  uint64_t stream_offset_;
  const FixupVisitor& each_;
  Cursor cursor_;
  uint64_t opcode_at_ = 0;
  // Empty until an opcode sets a segment; emit and apply_threaded refuse to work without one.
  std::optional<uint8_t> segment_;
  DyldFixup fixup_;
  std::optional<Error> error_;

 private:
  uint64_t budget_;
};

// Interprets a rebase stream. Type, segment and offset persist from one opcode to the next, so
// each opcode depends on those before it.
class RebaseRun : public OpcodeRun {
 public:
  using OpcodeRun::OpcodeRun;

  void run() {
    while (!at_end()) {
      const uint8_t byte = next_opcode();
      const uint8_t immediate = byte & DYLD_IMMEDIATE_MASK;
      const uint64_t pointer = image_.pointer_size();
      switch (byte & DYLD_OPCODE_MASK) {
        // Ends the run even when bytes remain, as the stream may be padded after it.
        case REBASE_OPCODE_DONE:
          return;
        case REBASE_OPCODE_SET_TYPE_IMM:
          fixup_.type = immediate;
          break;
        case REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB: {
          const uint64_t offset = uleb();
          if (!error_) set_segment(immediate, offset);
          break;
        }
        case REBASE_OPCODE_ADD_ADDR_ULEB:
          // A step backwards is encoded as a very large number whose unsigned addition wraps
          // around.
          fixup_.segment_offset += uleb();
          break;
        case REBASE_OPCODE_ADD_ADDR_IMM_SCALED:
          fixup_.segment_offset += immediate * pointer;
          break;
        case REBASE_OPCODE_DO_REBASE_IMM_TIMES:
          emit_times(immediate, 0);
          break;
        case REBASE_OPCODE_DO_REBASE_ULEB_TIMES: {
          const uint64_t count = uleb();
          if (!error_) emit_times(count, 0);
          break;
        }
        case REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB: {
          const uint64_t skip = uleb();
          if (!error_) emit_times(1, skip);
          break;
        }
        case REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB: {
          // Count comes before skip in the stream. Two statements fix that order; as arguments of
          // one call, the two reads could happen in either order.
          const uint64_t count = uleb();
          const uint64_t skip = uleb();
          if (!error_) emit_times(count, skip);
          break;
        }
        default:
          fail("Unknown rebase " + opcode_text(byte, REBASE_OPCODE_NAMES));
      }
    }
  }
};

// Which fixups of threaded chains a bind run yields.
enum class ChainRows { Binds, Rebases };

// Interprets a bind stream in one of two modes. Ordinarily each bind opcode emits fixups at the
// current location. Once a threaded opcode sets up the ordinal table, bind opcodes fill that table
// instead, and the apply opcode yields the fixups by following pointer chains in the file.
class BindRun : public OpcodeRun {
 public:
  BindRun(const DyldImage& image, ByteReader stream, uint64_t stream_offset, BindTable table, const FixupVisitor& each,
          ChainRows chain_rows = ChainRows::Binds)
      : OpcodeRun(image, stream, stream_offset, each), table_(table), chain_rows_(chain_rows) {
    // Lazy bind streams carry no type opcode, so the pointer type is set up front.
    if (table == BindTable::LazyBind) fixup_.type = BIND_TYPE_POINTER;
  }

  bool applied_chain() const { return applied_chain_; }

  void run() {
    while (!at_end()) {
      const uint8_t byte = next_opcode();
      const uint8_t immediate = byte & DYLD_IMMEDIATE_MASK;
      const uint64_t pointer = image_.pointer_size();
      switch (byte & DYLD_OPCODE_MASK) {
        case BIND_OPCODE_DONE:
          // Lazy binds are separate runs, each ended by DONE.
          if (table_ != BindTable::LazyBind) return;
          // The type, segment and addend carry over into the next lazy bind; the loop ends with
          // the stream instead.
          break;
        case BIND_OPCODE_SET_DYLIB_ORDINAL_IMM:
          fixup_.ordinal = immediate;
          break;
        case BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
          fixup_.ordinal = static_cast<int64_t>(uleb());
          break;
        // The opcode mask fills the high nibble to extend the sign: immediate 0xe becomes 0xfe,
        // which is -2, the flat lookup. Immediate 4 becomes -12, below the lowest ordinal that
        // ordinal_valid accepts.
        case BIND_OPCODE_SET_DYLIB_SPECIAL_IMM:
          // Special ordinals are 0 and small negative numbers in the four immediate bits.
          fixup_.ordinal = immediate == 0 ? 0 : static_cast<int8_t>(DYLD_OPCODE_MASK | immediate);
          break;
        case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
          set_symbol(immediate);
          break;
        case BIND_OPCODE_SET_TYPE_IMM:
          fixup_.type = immediate;
          break;
        case BIND_OPCODE_SET_ADDEND_SLEB:
          fixup_.addend = sleb();
          break;
        case BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB: {
          const uint64_t offset = uleb();
          if (!error_) set_segment(immediate, offset);
          break;
        }
        case BIND_OPCODE_ADD_ADDR_ULEB:
          fixup_.segment_offset += uleb();
          break;
        case BIND_OPCODE_DO_BIND:
          bind_times(1, 0);
          break;
        case BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB: {
          const uint64_t skip = uleb();
          if (!error_) bind_times(1, skip);
          break;
        }
        case BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED:
          // Emits once, then moves by the pointer size and the scaled immediate together:
          // immediate 2 with 8-byte pointers moves on by 16 + 8 = 24.
          bind_times(1, immediate * pointer);
          break;
        case BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB: {
          const uint64_t count = uleb();
          const uint64_t skip = uleb();
          if (!error_) bind_times(count, skip);
          break;
        }
        case BIND_OPCODE_THREADED:
          threaded(immediate);
          break;
        default:
          fail("Unknown bind " + opcode_text(byte, BIND_OPCODE_NAMES));
      }
    }
  }

 private:
  void set_symbol(uint8_t flags) {
    auto name = stream_.c_string(cursor_.offset());
    if (!name) return fail("Symbol name runs past the end of the opcodes");
    // c_string does not move the cursor, so step over the name and its NUL; otherwise the name's
    // characters would be run as opcodes.
    cursor_.seek(cursor_.offset() + name->size() + 1);
    fixup_.symbol = *name;
    fixup_.symbol_flags = flags;
    // A weak-bind entry that only says the image has a non-weak definition binds nothing.
    if (table_ == BindTable::WeakBind && (flags & BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION) != 0) {
      // A fresh fixup, so the visitor sees no stale segment or type, and the state for later binds
      // stays as it was.
      DyldFixup definition;
      definition.has_location = false;
      definition.symbol = *name;
      definition.symbol_flags = flags;
      each_(definition);
    }
  }

  bool ordinal_valid() const {
    // Weak binds are resolved by name across the loaded images, so their ordinal is not used.
    if (table_ == BindTable::WeakBind) return true;
    // Ordinals of dylibs count from 1, and 0 to -3 are the special ones: with five dylibs, -3 to 5
    // pass.
    return fixup_.ordinal >= BIND_SPECIAL_DYLIB_WEAK_LOOKUP &&
           fixup_.ordinal <= static_cast<int64_t>(image_.dylibs.size());
  }

  void bind_times(uint64_t count, uint64_t skip) {
    if (!ordinal_valid()) return fail("Dylib ordinal " + std::to_string(fixup_.ordinal) + " is out of range");
    // Inside a threaded run a bind only adds its symbol to the ordinal table.
    if (threaded_) return add_to_ordinal_table(count);
    // Reached outside threaded mode. A run that yields rebases drops ordinary binds here, after
    // the threaded test above, so that it still fills the ordinal table.
    if (chain_rows_ == ChainRows::Binds) emit_times(count, skip);
  }

  void add_to_ordinal_table(uint64_t count) {
    if (count != 1) return fail("Threaded binds take one symbol per bind opcode");
    // An entry's position is the ordinal that chain links refer to, so the order of the bind
    // opcodes matters. The table grows as symbols arrive, and a huge declared size allocates
    // nothing.
    if (ordinal_table_.size() >= ordinal_table_size_) return fail("More threaded binds than the ordinal table holds");
    ordinal_table_.push_back(fixup_);
  }

  void threaded(uint8_t subopcode) {
    if (subopcode == BIND_SUBOPCODE_THREADED_SET_BIND_ORDINAL_TABLE_SIZE_ULEB) {
      // Starts a new table and drops the old one. Threaded mode then lasts until the run ends.
      ordinal_table_size_ = uleb();
      ordinal_table_.clear();
      threaded_ = true;
    } else if (subopcode == BIND_SUBOPCODE_THREADED_APPLY) {
      apply_threaded();
    } else {
      fail("Unknown threaded bind subopcode " + dec(subopcode));
    }
  }

  // Follows the chain of threaded pointers from the current location, inside the file
  // bytes of its segment. Each link holds the distance to the next; bind links index
  // the ordinal table. The opcodes after the chain go on from the state before it.
  void apply_threaded() {
    if (!segment_) return fail("Fixup before any segment is set");
    // Set before the walk, so an error inside the chain already counts as one after a chain
    // started.
    applied_chain_ = true;
    const DyldFixup state = fixup_;
    walk_chain(image_.segments[*segment_]);
    fixup_ = state;
  }

  void walk_chain(const MachoSegment& segment) {
    uint64_t offset = fixup_.segment_offset;
    while (spend()) {
      // Testing the offset first keeps the subtraction from wrapping. With a filesize of 0x1000,
      // offset 0xff8 leaves 8 bytes and passes, while 0xffc leaves 4 and fails.
      if (offset > segment.filesize || segment.filesize - offset < THREADED_POINTER_SIZE) {
        return fail("Threaded chain leaves segment " + name_text(segment.segname) + " at offset " + hex(offset));
      }
      auto raw = image_.file.u64(segment.fileoff + offset);
      if (!raw) return fail("Threaded pointer at segment offset " + hex(offset) + " is outside the file");
      const ChainedPointer pointer = decode_chained_pointer(THREADED_POINTER_FORMAT, *raw);
      if (!yield_link(pointer, offset)) return;
      // Tested after yield_link, so the last link is delivered too.
      if (pointer.next == 0) return;
      // A `next` of 3 moves on by 24 bytes. Steps go forward, so a chain cannot return to an
      // earlier link.
      offset += uint64_t{pointer.next} * THREADED_POINTER_SIZE;
    }
  }

  // Hands the link on as a fixup when it is of the kind this run yields; false when
  // the stream has to stop.
  bool yield_link(const ChainedPointer& pointer, uint64_t offset) {
    // Checked whichever kind of link the run yields, so both passes over a chain stop at the same
    // bad ordinal.
    if (pointer.bind && pointer.ordinal >= ordinal_table_.size()) {
      fail("Threaded bind ordinal " + dec(pointer.ordinal) + " is out of range");
      return false;
    }
    // True here means the link is skipped and the walk goes on.
    if (pointer.bind != (chain_rows_ == ChainRows::Binds)) return true;
    DyldFixup link;
    if (pointer.bind) {
      // The table entry supplies symbol, dylib ordinal and type, and the link adds its own addend
      // to the entry's. The copy leaves the entry unchanged for other links with the same ordinal.
      link = ordinal_table_[pointer.ordinal];
      link.addend += pointer.addend;
    } else {
      link.type = BIND_TYPE_POINTER;  // the fixup types share their numbers
    }
    link.segment = *segment_;
    link.segment_offset = offset;
    link.threaded = pointer;
    each_(link);
    return true;
  }

  BindTable table_;
  ChainRows chain_rows_;
  bool threaded_ = false;
  bool applied_chain_ = false;
  uint64_t ordinal_table_size_ = 0;
  std::vector<DyldFixup> ordinal_table_;
};

// Walks the export trie; node extents may not overlap (see walk_export_trie).
class TrieWalk {
 public:
  TrieWalk(ByteReader trie, uint64_t trie_offset, const ExportVisitor& each)
      : trie_(trie), trie_offset_(trie_offset), each_(each), used_(trie.size()) {}

  std::optional<Error> walk() {
    // The root is node 0 with an empty name. An empty trie exports nothing and is no error.
    if (trie_.size() != 0) pending_.push_back({0, 0, {}});
    while (!pending_.empty() && !error_) {
      // Copied before the pop, as visit pushes onto the same stack.
      const Edge edge = pending_.back();
      pending_.pop_back();
      // Cuts the shared name back to the parent's before adding the edge label: after "_foobar", a
      // sibling with prefix length 4 and label "baz" makes "_foobaz". This relies on depth-first
      // order, in which the parent's prefix is still intact.
      name_.resize(edge.prefix_length);
      name_.append(as_text(edge.label));
      visit(edge.node);
    }
    return std::move(error_);
  }

 private:
  struct Edge {
    uint64_t node;
    size_t prefix_length;
    Bytes label;
  };
  // Free has to stay 0, the value used_ is filled with at construction.
  enum Use : uint8_t { Free, NodeStart, NodeByte };

  void fail(std::string message, uint64_t at) { error_ = format_error(std::move(message), trie_offset_ + at); }

  void visit(uint64_t node) {
    if (node >= trie_.size()) return fail("Export trie node " + hex(node) + " is outside the trie", node);
    // Refusing a second visit also breaks cycles, so the walk ends however the child offsets
    // point.
    if (used_[node] == NodeStart) return fail("Export trie node " + hex(node) + " is reached twice", node);
    if (used_[node] == NodeByte) return fail("Export trie node " + hex(node) + " overlaps another node", node);
    Cursor cursor(trie_, node);
    const uint64_t terminal_size = cursor.uleb128();
    // The cursor state is tested first because the subtraction needs an offset inside the trie.
    if (!cursor.ok() || terminal_size > trie_.size() - cursor.offset()) {
      return fail("Export trie node " + hex(node) + " has a bad terminal size", node);
    }
    const uint64_t children_at = cursor.offset() + terminal_size;
    std::optional<ExportedSymbol> symbol;
    // A size of 0 marks a node that is just a shared prefix, not an export.
    if (terminal_size != 0) {
      symbol = read_symbol(cursor, children_at);
      if (!symbol) return fail("Export trie node " + hex(node) + " has bad export information", node);
    }
    // The children start where the terminal size says, even if the export information ended
    // earlier.
    cursor.seek(children_at);
    const uint8_t count = cursor.u8();
    std::vector<Edge> children;
    for (uint8_t i = 0; i < count && cursor.ok(); ++i) {
      auto label = trie_.c_string(cursor.offset());
      if (!label) return fail("Export trie node " + hex(node) + " has an edge label without its end", node);
      cursor.seek(cursor.offset() + label->size() + 1);
      const uint64_t child = cursor.uleb128();
      // name_ is this node's full name here, so its length is the prefix the child extends. The
      // child's offset is checked when it is visited.
      children.push_back({child, name_.size(), *label});
    }
    if (!cursor.ok()) return fail("Export trie node " + hex(node) + " runs past the end of the trie", node);
    // Claimed before the symbol is handed on, so a node that overlaps an earlier one reports
    // nothing.
    if (!claim(node, cursor.offset())) return fail("Export trie node " + hex(node) + " overlaps another node", node);
    if (symbol) each_(*symbol);
    // Pushed in reverse, so the first child is popped first and symbols come out in trie order.
    pending_.insert(pending_.end(), children.rbegin(), children.rend());
  }

  // Marks the node's bytes [start, end) as read; false when another node has read one.
  bool claim(uint64_t start, uint64_t end) {
    if (std::any_of(used_.begin() + start, used_.begin() + end, [](uint8_t use) { return use != Free; })) return false;
    std::fill(used_.begin() + start, used_.begin() + end, NodeByte);
    // Has to follow the fill, which covers the start byte too; the mark tells a repeated node from
    // an overlapping one.
    used_[start] = NodeStart;
    return true;
  }

  // The export information of a node, which must end by `end`.
  std::optional<ExportedSymbol> read_symbol(Cursor& cursor, uint64_t end) const {
    ExportedSymbol symbol;
    symbol.name = name_;
    symbol.flags = cursor.uleb128();
    // For a reexport the number in this place is the dylib's ordinal, not an address.
    symbol.address = cursor.uleb128();
    if ((symbol.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) != 0) {
      auto import = trie_.c_string(cursor.offset());
      if (!import) return std::nullopt;
      // An empty import name means the symbol has the same name in the other dylib.
      symbol.import_name = *import;
      cursor.seek(cursor.offset() + import->size() + 1);
    } else if ((symbol.flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER) != 0) {
      symbol.resolver = cursor.uleb128();
    }
    // Reads may have run on into the child list, which the comparison with `end` catches; stopping
    // short of `end` is accepted.
    if (!cursor.ok() || cursor.offset() > end) return std::nullopt;
    return symbol;
  }

  ByteReader trie_;
  uint64_t trie_offset_;
  const ExportVisitor& each_;
  std::vector<uint8_t> used_;
  std::vector<Edge> pending_;
  std::string name_;
  std::optional<Error> error_;
};

}  // namespace

DyldImage dyld_image(const MachoView& view) {
  DyldImage image;
  image.file = view.file;
  image.is64 = view.is64;
  image.segments = view.segments;
  image.sections = view.sections;
  for (const LoadCommandRef& command : view.load_commands.commands) {
    if (!is_dylib_load(command.cmd)) continue;
    const auto* dylib = std::get_if<DylibCommand>(&command.record);
    // A dylib whose name cannot be read still takes a place as an empty string, because ordinal n
    // stands for dylibs[n - 1] and a gap would shift the rest.
    image.dylibs.push_back(dylib && dylib->name.bytes ? leaf_name(*dylib->name.bytes) : std::string());
  }
  for (const MachoSegment& segment : view.segments) {
    // The segment that maps the start of the file holds the Mach-O header, so its address is the
    // image base. The filesize test passes over __PAGEZERO, which also has file offset 0 but no
    // bytes.
    if (segment.fileoff == 0 && segment.filesize != 0) {
      image.text_base = segment.vmaddr;
      break;
    }
  }
  return image;
}

std::optional<Error> run_rebase_opcodes(const DyldImage& image, ByteReader stream, uint64_t stream_offset,
                                        const FixupVisitor& each) {
  RebaseRun run(image, stream, stream_offset, each);
  run.run();
  return run.take_error();
}

std::optional<Error> run_bind_opcodes(const DyldImage& image, ByteReader stream, uint64_t stream_offset,
                                      BindTable table, const FixupVisitor& each) {
  BindRun run(image, stream, stream_offset, table, each);
  run.run();
  return run.take_error();
}

std::optional<Error> run_threaded_rebases(const DyldImage& image, ByteReader bind_stream, uint64_t stream_offset,
                                          const FixupVisitor& each) {
  // Replays the bind stream a second time for the rebase links of its chains. The bind opcodes
  // still have to run, since they set the location and the ordinal table the chains are checked
  // against.
  BindRun run(image, bind_stream, stream_offset, BindTable::Bind, each, ChainRows::Rebases);
  run.run();
  std::optional<Error> error = run.take_error();
  // A problem before any chain is the bind table's alone.
  return run.applied_chain() ? std::move(error) : std::nullopt;
}

std::optional<Error> walk_export_trie(ByteReader trie, uint64_t trie_offset, const ExportVisitor& each) {
  return TrieWalk(trie, trie_offset, each).walk();
}

}  // namespace tessel
