// The decoders of dyld's load-time data: rebase and bind opcode streams, export tries
// and chained fixup pointers, each on tables of small streams; then their files in the
// trees of the dyld fixtures, whose rows agree with llvm-objdump where it reads them.
#include "macho/read/dyld_info.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/text.hpp"
#include "macho/tree/fat_tree.hpp"
#include "macho_test_support.hpp"
#include "macho/read/chained_fixups.hpp"
#include "macho/read/dyld_constants.hpp"
#include "macho/text/dyld_info_text.hpp"
#include "macho/text/dyld_names.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

using testing::child_at;
using testing::child_names;
using testing::contents_of;
using testing::mount_thin;

using Stream = std::vector<uint8_t>;
using Path = std::vector<std::string>;

// The value-initialised array supplies the zero padding, so "__TEXT" becomes six characters
// followed by zeros. std::copy does no bounds check: text must not be longer than the array.
Name16 name16(const std::string& text) {
  Name16 name{};
  std::copy(text.begin(), text.end(), name.begin());
  return name;
}

// Two segments: __TEXT at 0x1000 and __DATA at 0x2000 (0x40 bytes of memory, of which
// the file holds the first 0x20 at file offset 0x10), and two dylibs.
DyldImage small_image(const std::vector<uint8_t>& file) {
  // __DATA is segment 1, so expected records begin with "1+". Its 0x40 bytes of memory and 0x20
  // bytes of file differ on purpose: opcode offsets are checked against the first, while a
  // threaded chain has to stay inside the second.
  DyldImage image;
  // The reader looks at the caller's bytes instead of holding a copy, so the vector must outlive
  // the image. ThreadedBindsFollowTheChainInTheFile relies on this when it edits the vector and
  // decodes again with the same image.
  image.file = ByteReader(file, false);
  image.is64 = true;
  // The values after each name are address, memory size, file offset and file size. A pointer at
  // __DATA+0x18 therefore has address 0x2018 and is read at file offset 0x10 + 0x18 = 0x28.
  image.segments = {{name16("__TEXT"), 0x1000, 0x10, 0, 0x10}, {name16("__DATA"), 0x2000, 0x40, 0x10, 0x20}};
  image.dylibs = {"libSystem.B.dylib", "libfoo.dylib"};
  image.text_base = 0x1000;
  return image;
}

// The copy into a std::string lets a record outlive the callback and the stream that the symbol
// was read from.
std::string symbol_of(const DyldFixup& fixup) { return std::string(as_text(fixup.symbol)); }

// A fixup as "<segment>+<offset> <type>", the bind fields after it when there are any.
std::string fixup_text(const DyldFixup& fixup) {
  // A weak bind stream can declare a strong definition, which names a symbol but fixes no address.
  // Segment, offset and type mean nothing there, so this test has to come first.
  if (!fixup.has_location) return "definition " + symbol_of(fixup);
  // The type is printed as its number: after opcode 0x11 a fixup at the start of __DATA reads
  // "1+0x0 1", and a stream that sets no type gives "1+0x0 0".
  std::string text = std::to_string(fixup.segment) + "+" + hex(fixup.segment_offset) + " " + std::to_string(fixup.type);
  // The symbol decides whether the bind fields are shown. A bind that was given no name prints
  // like a rebase, which is why some bind cases below expect just "1+0x0 0".
  if (!fixup.symbol.empty()) {
    text += " " + std::to_string(fixup.ordinal) + " " + symbol_of(fixup) + " " + std::to_string(fixup.addend) + " " +
            std::to_string(fixup.symbol_flags);
  }
  return text;
}

// An empty string stands for success, so a case can compare the outcome with one EXPECT_EQ. The
// offset is added when the error has one, as in "Unknown rebase opcode 0xe0 @0x104".
std::string error_of(const std::optional<Error>& error) {
  if (!error) return "";
  return error->message + (error->offset ? " @" + hex(*error->offset) : "");
}

// What a decoder run handed over, each record as text, and how it stopped.
struct Yield {
  // Records pushed before a failure stay here beside the error, so a case can check that a damaged
  // stream still hands over what came first.
  std::vector<std::string> records;
  std::string error;
};

// The offset is the place in the file where the stream is taken to start. Errors are reported
// relative to it: with 0x100, a failure in the opcode at index 4 must say 0x104.
Yield rebases_of(const DyldImage& image, const Stream& stream, uint64_t offset) {
  Yield yield;
  // The callback fills yield.records while the decoder runs, and the error is assigned once the
  // run has returned. Both members are complete when the Yield is handed back.
  yield.error = error_of(run_rebase_opcodes(image, ByteReader(stream, false), offset, [&](const DyldFixup& fixup) {
    yield.records.push_back(fixup_text(fixup));
  }));
  return yield;
}

// Works like rebases_of, with the table kind added because the same opcode bytes act differently
// by table: a zero byte ends a bind stream but merely separates the entries of a lazy one.
Yield binds_of(const DyldImage& image, const Stream& stream, uint64_t offset, BindTable table) {
  Yield yield;
  yield.error = error_of(run_bind_opcodes(image, ByteReader(stream, false), offset, table,
                                          [&](const DyldFixup& fixup) { yield.records.push_back(fixup_text(fixup)); }));
  return yield;
}

// A repeated value would hide every name after the first; a repeated name would show
// two values as one. Flags are single bits.
TEST(DyldConstants, NameTablesHaveUniqueValuesAndNames) {
  // A new name table in the constants header is not picked up by itself; it needs a row here to be
  // checked.
  const std::pair<const char*, NameTable> tables[] = {
      {"rebase opcodes", REBASE_OPCODE_NAMES},
      {"bind opcodes", BIND_OPCODE_NAMES},
      {"fixup types", DYLD_FIXUP_TYPE_NAMES},
      {"bind symbol flags", BIND_SYMBOL_FLAG_NAMES},
      {"export kinds", EXPORT_SYMBOL_KIND_NAMES},
      {"export flags", EXPORT_SYMBOL_FLAG_NAMES},
      {"pointer formats", CHAINED_POINTER_FORMAT_NAMES},
      {"import formats", CHAINED_IMPORT_FORMAT_NAMES},
      {"symbol formats", CHAINED_SYMBOL_FORMAT_NAMES},
      {"pointer authentication keys", PTRAUTH_KEY_NAMES},
      {"special dylibs", SPECIAL_DYLIB_NAMES},
  };
  // Both sets are created anew for each table, since different tables may well use the same value
  // or name.
  for (const auto& [label, table] : tables) {
    std::set<uint64_t> values;
    std::set<std::string_view> names;
    for (const NamedValue& entry : table) {
      // insert().second is false when the element was there already, so a duplicate is reported at
      // its second appearance, with the label of its table.
      EXPECT_TRUE(values.insert(entry.value).second) << label << ": value " << entry.value;
      EXPECT_TRUE(names.insert(entry.name).second) << label << ": name " << entry.name;
    }
  }
  for (NameTable flags : {NameTable(BIND_SYMBOL_FLAG_NAMES), NameTable(EXPORT_SYMBOL_FLAG_NAMES)}) {
    // A population count of exactly one rejects zero, which would match no bit, as well as a mask
    // that combines several flags.
    for (const NamedValue& flag : flags) EXPECT_EQ(std::popcount(flag.value), 1) << flag.name;
  }
  // An opcode byte carries the opcode in its high half and an immediate in its low half. A listed
  // opcode with low bits set could not be found after masking: 0x52 is looked up as 0x50, with 2
  // as the immediate.
  for (const NamedValue& opcode : BIND_OPCODE_NAMES) EXPECT_EQ(opcode.value & DYLD_IMMEDIATE_MASK, 0u) << opcode.name;
  for (const NamedValue& opcode : REBASE_OPCODE_NAMES) EXPECT_EQ(opcode.value & DYLD_IMMEDIATE_MASK, 0u) << opcode.name;
}

// Ordinals from 1 count the image's dylibs; 0 and below are the special ordinals.
TEST(DyldInfoText, DylibOrdinalNames) {
  DyldImage image;
  image.dylibs = {"libSystem.B.dylib", "Foundation"};
  struct Case {
    int64_t ordinal;
    std::optional<std::string> name;
  };
  // With two dylibs, 1 and 2 are the valid positive ordinals and 3 is the first past the end. On
  // the negative side -4 is the first without a meaning, and INT64_MIN checks that an extreme
  // value gives no name instead of a wrapped index.
  const Case cases[] = {
      {1, "libSystem.B.dylib"},
      {2, "Foundation"},
      {3, std::nullopt},
      {BIND_SPECIAL_DYLIB_SELF, "self"},
      {BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE, "main-executable"},
      {BIND_SPECIAL_DYLIB_FLAT_LOOKUP, "flat-namespace"},
      {BIND_SPECIAL_DYLIB_WEAK_LOOKUP, "weak-lookup"},
      {-4, std::nullopt},
      {INT64_MIN, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(dylib_ordinal_name(image, c.ordinal), c.name) << c.ordinal;
}

// Each byte gives seven bits, lowest group first, and bit 6 of the last byte is the sign. So 0x3f
// is 63 while 0x40 is 64 - 128 = -64; 0xac 0x02 is 0x2c + (2 << 7) = 300; 0x80 0x7f is 16256 -
// 16384 = -128.
TEST(CursorLeb, SignedNumbers) {
  struct Case {
    Stream bytes;
    int64_t value;
    // The last two cases fail for opposite reasons: one ends while its continuation bit still asks
    // for more, the other goes on for eleven bytes where 64 bits need ten at most. The ten-byte
    // INT64_MIN marks the longest form that is accepted.
    bool ok;
  } cases[] = {
      {{0x00}, 0, true},
      {{0x3f}, 63, true},
      {{0x40}, -64, true},
      {{0x78}, -8, true},
      {{0xac, 0x02}, 300, true},
      {{0x80, 0x7f}, -128, true},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, INT64_MIN, true},
      {{0x80}, 0, false},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, false},
  };
  for (const Case& c : cases) {
    Cursor cursor(ByteReader(c.bytes, false), 0);
    // Failure is not visible in the result, which is 0 just as for a valid zero byte. The cursor's
    // ok() tells the two apart, so both are checked.
    const int64_t value = cursor.sleb128();
    EXPECT_EQ(cursor.ok(), c.ok) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(value, c.value) << ::testing::PrintToString(c.bytes);
  }
}

// A stream, the records it yields as text and the error that stops it.
struct StreamCase {
  // Printed through SCOPED_TRACE, so that a failing row of the table can be identified.
  const char* what;
  Stream stream;
  std::vector<std::string> records;
  std::string error;
};

// The first case, step by step: 0x52 rebases 0x0 and 0x8 and leaves the offset at 0x10; 0x30 adds
// 8; 0x61 rebases 0x18; 0x70 rebases 0x20 and moves on by 8 + 4 to 0x2c; 0x41 adds one pointer
// size, giving 0x34; 0x81 with count 2 and skip 0 rebases 0x34 and 0x3c.
TEST(RebaseOpcodes, EveryOpcodeAndEveryStop) {
  // An error points at the opcode that failed, not at its operand: the unfinished number after
  // 0x21 is reported at 0x100. In the count case the seven 0x80 bytes and 0x01 encode 2^49, yet
  // the run stops at the third pointer, 0x30 + 2 * 8 = 0x40, the first offset past __DATA.
  const StreamCase cases[] = {
      {"times and skips",
       {0x11, 0x21, 0x00, 0x52, 0x30, 0x08, 0x61, 0x01, 0x70, 0x04, 0x41, 0x81, 0x02, 0x00},
       {"1+0x0 1", "1+0x8 1", "1+0x18 1", "1+0x20 1", "1+0x34 1", "1+0x3c 1"},
       ""},
      {"the type is kept", {0x12, 0x21, 0x08, 0x50 | 1, 0x13, 0x51}, {"1+0x8 2", "1+0x10 3"}, ""},
      {"done ends the stream", {0x11, 0x21, 0x00, 0x51, 0x00, 0x51}, {"1+0x0 1"}, ""},
      {"an unknown opcode", {0x11, 0x21, 0x00, 0x51, 0xe0, 0x51}, {"1+0x0 1"}, "Unknown rebase opcode 0xe0 @0x104"},
      {"a segment that does not exist", {0x25, 0x00}, {}, "Segment index 5 is out of range @0x100"},
      {"a rebase before any segment", {0x11, 0x51}, {}, "Fixup before any segment is set @0x101"},
      {"a count that runs off its segment",
       {0x11, 0x21, 0x30, 0x60, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       {"1+0x30 1", "1+0x38 1"},
       "Offset 0x40 is outside segment __DATA @0x103"},
      {"a number that runs past the end", {0x21, 0x80}, {}, "Malformed ULEB128 number @0x100"},
  };
  // Plain rebase opcodes work on addresses and do not need the file's contents, so zeros will do.
  const std::vector<uint8_t> file(0x40);
  const DyldImage image = small_image(file);
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Yield result = rebases_of(image, c.stream, 0x100);
    EXPECT_EQ(result.records, c.records);
    EXPECT_EQ(result.error, c.error);
  }
}

TEST(RebaseOpcodes, AHugeCountCostsNoMoreThanTheFile) {
  // A segment of 2^60 bytes lets the count run; the file's size stops it.
  const std::vector<uint8_t> file(0x40);
  DyldImage image = small_image(file);
  // Without this the segment's end would stop the run after eight pointers and the limit under
  // test would not be reached.
  image.segments[1].vmsize = uint64_t{1} << 60;
  // The operand of 0x60 is seven 0xff bytes and 0x0f, which is 49 + 4 one bits or 2^53 - 1. At 8
  // bytes each that stays below the segment's 2^60, so the count itself cannot end the loop soon.
  const Stream stream = {0x11, 0x21, 0x00, 0x60, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f};
  const Yield result = rebases_of(image, stream, 0);
  // The limit is the size of the file plus that of the opcode stream, here 64 + 12 = 76 records.
  // The error then names the opcode at index 3 that was still repeating.
  EXPECT_EQ(result.records.size(), file.size() + stream.size());
  EXPECT_EQ(result.error, "More fixups than the file has bytes @0x3");
}

// The first case, step by step: 0x71 0x08 selects __DATA+0x8 and 0x90 binds it; 0xa0 0x08 binds
// 0x10 and skips 8 more bytes; 0xb1 binds 0x20 and skips one pointer; 0xc0 with count 2 and skip 0
// binds 0x30 and 0x38. Ordinal 2, _a, type 1, addend -8 and flag 1 are set once and stay in force
// throughout.
TEST(BindOpcodes, OrdinalsSymbolsAddendsAndTables) {
  // Opcode 0x30 sign-extends its immediate: 0x30 gives 0, 0x3f gives -1, 0x3d gives -3 and 0x3c
  // gives the undefined -4. Ordinals are checked when a bind uses them, so both out-of-range cases
  // report offset 0x203, the 0x90 byte, and not the byte that set the ordinal.
  struct Case {
    const char* what;
    // The zero byte and the missing ordinal both depend on the table. A lazy stream goes on after
    // 0x00 to reach _q, and the weak stream sets no ordinal at all and still binds _w.
    BindTable table;
    Stream stream;
    // A symbol opcode with flag 8, as in 0x48, yields its "definition" record at once, without
    // waiting for a bind opcode.
    std::vector<std::string> records;
    std::string error;
  } cases[] = {
      {"symbol, ordinal, type and addend carry over",
       {BindTable::Bind},
       {0x12, 0x41, '_', 'a', 0, 0x51, 0x60, 0x78, 0x71, 0x08, 0x90, 0xa0, 0x08, 0xb1, 0xc0, 0x02, 0x00},
       {"1+0x8 1 2 _a -8 1", "1+0x10 1 2 _a -8 1", "1+0x20 1 2 _a -8 1", "1+0x30 1 2 _a -8 1", "1+0x38 1 2 _a -8 1"},
       ""},
      {"special ordinals",
       {BindTable::Bind},
       {0x40, '_', 'b', 0, 0x71, 0x00, 0x30, 0x90, 0x3f, 0x90, 0x3e, 0x90, 0x3d, 0x90, 0x20, 0x01, 0x90},
       {"1+0x0 0 0 _b 0 0", "1+0x8 0 -1 _b 0 0", "1+0x10 0 -2 _b 0 0", "1+0x18 0 -3 _b 0 0", "1+0x20 0 1 _b 0 0"},
       ""},
      {"an ordinal past the dylibs",
       {BindTable::Bind},
       {0x13, 0x71, 0x00, 0x90},
       {},
       "Dylib ordinal 3 is out of range @0x203"},
      {"a special ordinal that does not exist",
       {BindTable::Bind},
       {0x3c, 0x71, 0x00, 0x90},
       {},
       "Dylib ordinal -4 is out of range @0x203"},
      {"done ends a bind stream", {BindTable::Bind}, {0x11, 0x71, 0x00, 0x90, 0x00, 0x90}, {"1+0x0 0"}, ""},
      {"lazy binds go on after done and bind pointers",
       {BindTable::LazyBind},
       {0x71, 0x00, 0x11, 0x40, '_', 'p', 0, 0x90, 0x00, 0x71, 0x08, 0x12, 0x40, '_', 'q', 0, 0x90, 0x00},
       {"1+0x0 1 1 _p 0 0", "1+0x8 1 2 _q 0 0"},
       ""},
      {"a weak definition is a row without a location",
       {BindTable::WeakBind},
       {0x48, '_', 's', 0, 0x40, '_', 'w', 0, 0x71, 0x00, 0x90},
       {"definition _s", "1+0x0 0 0 _w 0 0"},
       ""},
      {"a symbol name without its end",
       {BindTable::Bind},
       {0x11, 0x40, '_', 'x'},
       {},
       "Symbol name runs past the end of the opcodes @0x201"},
      {"an unknown opcode",
       {BindTable::Bind},
       {0x11, 0x71, 0x00, 0x90, 0xe5},
       {"1+0x0 0"},
       "Unknown bind opcode 0xe5 @0x204"},
      {"a bad addend", {BindTable::Bind}, {0x60, 0x80}, {}, "Malformed SLEB128 number @0x200"},
  };
  const std::vector<uint8_t> file(0x40);
  const DyldImage image = small_image(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Yield result = binds_of(image, c.stream, 0x200, c.table);
    EXPECT_EQ(result.records, c.records);
    EXPECT_EQ(result.error, c.error);
  }
}

TEST(BindOpcodes, ThreadedBindsFollowTheChainInTheFile) {
  // __DATA's file bytes at 0x10: a bind of table entry 1 linking 2 steps on, a rebase
  // linking 1 step on, then a bind of entry 0 that ends the chain.
  std::vector<uint8_t> file(0x40);
  // Stores a 64-bit value lowest byte first, the byte order the image's reader is set up for. The
  // position is a file offset, so __DATA+0x0 is written at 0x10.
  auto put = [&](uint64_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  // Bit 62 marks a bind, the bits from 51 up hold the link in steps of 8 bytes, and the low bits
  // hold the table ordinal. A link of 2 leads from 0x10 to 0x20, and the rebase's link of 1 from
  // there to 0x28.
  put(0x10, (uint64_t{1} << 62) | (uint64_t{2} << 51) | 1);
  put(0x20, (uint64_t{1} << 51) | 0x1234);
  put(0x28, (uint64_t{1} << 62) | 0);
  const DyldImage image = small_image(file);
  // 0xd0 0x02 announces a table of two entries, after which 0x90 adds the current symbol to the
  // table instead of binding an address. That makes _a entry 0 and _b entry 1. 0x71 picks the
  // start of the chain and 0xd1 walks it.
  const Stream stream = {0xd0, 0x02, 0x11, 0x40, '_',  'a',  0,    0x90, 0x12,
                         0x40, '_',  'b',  0,    0x90, 0x71, 0x00, 0xd1, 0x00};
  const Yield result = binds_of(image, stream, 0, BindTable::Bind);
  // The order is that of the chain, not of the table, so _b comes first. The rebase at 0x10 is
  // followed but makes no record in the bind table.
  EXPECT_EQ(result.records, (std::vector<std::string>{"1+0x0 0 2 _b 0 0", "1+0x18 0 1 _a 0 0"}));
  EXPECT_EQ(result.error, "");

  // Entry 7 does not exist in a table of two. The first bind of the chain is still delivered, and
  // the error names the 0xd1 opcode at index 0x10, since the bad ordinal lies in the segment's
  // bytes and not in the stream.
  put(0x28, (uint64_t{1} << 62) | 7);
  const Yield bad = binds_of(image, stream, 0, BindTable::Bind);
  EXPECT_EQ(bad.records, (std::vector<std::string>{"1+0x0 0 2 _b 0 0"}));
  EXPECT_EQ(bad.error, "Threaded bind ordinal 7 is out of range @0x10");
}

// A fixup of a threaded chain as "<offset> <symbol>+<addend>" for binds or
// "<offset> rebase <target>", then the authentication fields when it has them.
std::string threaded_text(const DyldFixup& fixup) {
  // Calling value() makes it a precondition that the fixup came from a chain; fixups made by
  // ordinary opcodes are shown with fixup_text.
  const ChainedPointer& pointer = fixup.threaded.value();
  std::string text = hex(fixup.segment_offset) + " ";
  // The addend is taken from the fixup and not from the pointer, because the fixup's is the sum of
  // the stream's addend and the one packed into the pointer.
  text += pointer.bind ? symbol_of(fixup) + "+" + std::to_string(fixup.addend) : "rebase " + hex(pointer.target);
  if (pointer.auth) {
    text += " key " + std::to_string(pointer.key) + " addr_div " + std::to_string(pointer.address_diversity) +
            " diversity " + hex(pointer.diversity);
  }
  return text;
}

// A chain in __DATA's 0x20 file bytes (file offset 0x10) links each kind of arm64e
// pointer; the binds come to the bind table with their authentication and addends, the
// rebases to the rebase table, and a link past the segment's bytes stops both.
TEST(BindOpcodes, ThreadedChainsHandBindsAndRebasesToTheirTables) {
  // The argument is the link of the last pointer: 0 ends the chain there, and 1 leads to
  // __DATA+0x20, the first byte the segment no longer has in the file.
  auto chain_file = [](uint64_t last_next) {
    std::vector<uint8_t> file(0x40);
    auto put = [&](uint64_t at, uint64_t value) {
      for (int i = 0; i < 8; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    // Named single bits for the fields shared by these pointers. Multiplying next by a step count
    // gives the link field, as the last put does.
    const uint64_t auth = uint64_t{1} << 63, bind = uint64_t{1} << 62, next = uint64_t{1} << 51;
    // An authenticated bind: key 1 from bit 49, address diversity in bit 48, diversity 0x55 from
    // bit 32 and table ordinal 1, which is _b. Those fields take the place of an addend, so the
    // bind keeps the stream's 4.
    put(0x10, auth | bind | next | (uint64_t{1} << 49) | (uint64_t{1} << 48) | (uint64_t{0x55} << 32) | 1);
    // A plain bind has a signed 19-bit addend from bit 32. The mask cuts -3 down to 0x7fffd, as
    // its upper sign bits would otherwise spill into the link and flag bits. Added to the stream's
    // 4 it gives the expected "_a+1".
    put(0x18, bind | next | (uint64_t{(-3) & 0x7ffff} << 32) | 0);
    put(0x20, auth | next | (uint64_t{2} << 49) | (uint64_t{0x1234} << 32) | 0x800);
    put(0x28, last_next * next | 0x1010);
    return file;
  };
  // The addend 4 is set before the first 0x90 and is not set again, so both table entries carry
  // it.
  const Stream stream = {0xd0, 0x02, 0x11, 0x40, '_', 'a', 0, 0x60, 0x04, 0x90, 0x12, 0x40, '_', 'b', 0,
                         0x90, 0x71, 0x00, 0xd1, 0x00};
  struct Case {
    const char* what;
    uint64_t last_next;
    std::vector<std::string> binds;
    std::vector<std::string> rebases;
    std::string error;
  } cases[] = {
      {"a whole chain", 0, {"0x0 _b+4 key 1 addr_div 1 diversity 0x55", "0x8 _a+1"},
       {"0x10 rebase 0x800 key 2 addr_div 0 diversity 0x1234", "0x18 rebase 0x1010"}, ""},
      {"a link past the segment's bytes", 1, {"0x0 _b+4 key 1 addr_div 1 diversity 0x55", "0x8 _a+1"},
       {"0x10 rebase 0x800 key 2 addr_div 0 diversity 0x1234", "0x18 rebase 0x1010"},
       "Threaded chain leaves segment __DATA at offset 0x20 @0x12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> file = chain_file(c.last_next);
    const DyldImage image = small_image(file);
    std::vector<std::string> binds, rebases;
    // The same stream is decoded twice, once for each kind. Both runs have to follow the whole
    // chain, because a pointer of either kind can hold the link to the next one of the other.
    const auto bind_error = run_bind_opcodes(image, ByteReader(stream, false), 0, BindTable::Bind,
                                             [&](const DyldFixup& fixup) { binds.push_back(threaded_text(fixup)); });
    const auto rebase_error = run_threaded_rebases(image, ByteReader(stream, false), 0, [&](const DyldFixup& fixup) {
      rebases.push_back(threaded_text(fixup));
    });
    EXPECT_EQ(binds, c.binds);
    EXPECT_EQ(rebases, c.rebases);
    // A broken chain cuts off both tables, so each reports it. The offset 0x12 is that of the 0xd1
    // opcode in the stream.
    EXPECT_EQ(error_of(bind_error), c.error);
    EXPECT_EQ(error_of(rebase_error), c.error);
  }
  // A problem before the stream applies a chain is the bind table's alone.
  const std::vector<uint8_t> file = chain_file(0);
  // 0xe5 is not a known opcode and stands before the one that applies a chain. The rebase run ends
  // there without an error, so that the same damage is not reported under both tables.
  const Stream unknown = {0xe5, 0xd0, 0x01};
  EXPECT_EQ(error_of(run_threaded_rebases(small_image(file), ByteReader(unknown, false), 0, [](const DyldFixup&) {})),
            "");
}

// Each symbol as "<name> <flags> <address> [<resolver>|<import name>]".
Yield exports_of(const Stream& trie, uint64_t offset) {
  // The offset is where the trie starts in the file; a node error is reported at that offset plus
  // the node's own, so node 0x8 with 0x400 gives 0x408.
  Yield yield;
  yield.error = error_of(walk_export_trie(ByteReader(trie, false), offset, [&](const ExportedSymbol& symbol) {
    // For a re-export the address field carries the dylib's ordinal: "_r 0x8 0x1 _x" is _x from
    // dylib 1. The name is the joined edge labels from the root down to the node.
    std::string text = std::string(symbol.name) + " " + hex(symbol.flags) + " " + hex(symbol.address);
    // A resolver of 0 means there is none, and an empty import name means the re-export keeps its
    // own name. Both are left out of the text, as "_s 0x8 0x2" shows.
    if (symbol.resolver != 0) text += " " + hex(symbol.resolver);
    if (!symbol.import_name.empty()) text += " " + std::string(as_text(symbol.import_name));
    yield.records.push_back(text);
  }));
  return yield;
}

// A node is a terminal size, that many bytes of export information, a child count, and for each
// child a zero-terminated label and the child's offset from the start of the trie. In the second
// case "b" is listed before "a", so _b must come out before _a: the walk does not sort.
TEST(ExportTrie, WalkOrderKindsAndDamage) {
  // Each node may be reached once, which is stricter than forbidding cycles: two edges to one
  // shared node are an error too. The overlap case sends its edge to offset 2, inside the root
  // itself. Where a node was decoded before the damage, its export is kept.
  const StreamCase cases[] = {
      {"empty trie", {}, {}, ""},
      {"a node's own export comes before its children, children in edge order",
       {0x00, 0x01, '_',  0x00, 0x05,                               // root: "_" -> 5
        0x02, 0x00, 0x10, 0x02, 'b',  0x00, 0x0f, 'a', 0x00, 0x13,  // 5: _ at 0x10; "b" -> 0xf, "a" -> 0x13
        0x02, 0x04, 0x20, 0x00,                                     // 0xf: _b weak at 0x20
        0x03, 0x10, 0x30, 0x31, 0x00},                              // 0x13: _a stub 0x30 resolver 0x31
       {"_ 0x0 0x10", "_b 0x4 0x20", "_a 0x10 0x30 0x31"},
       ""},
      {"re-exports name their dylib and the name they import",
       {0x00, 0x02, '_',  'r',  0x00, 0x0a, '_',  's', 0x00, 0x11,  // root
        0x05, 0x08, 0x01, '_',  'x',  0x00, 0x00,                   // 0xa: _r from 1 as _x
        0x03, 0x08, 0x02, 0x00, 0x00},                              // 0x11: _s from 2, same name
       {"_r 0x8 0x1 _x", "_s 0x8 0x2"},
       ""},
      {"a cycle",
       {0x00, 0x01, 'a', 0x00, 0x05, 0x02, 0x00, 0x01, 0x01, 'b', 0x00, 0x00},
       {"a 0x0 0x1"},
       "Export trie node 0x0 is reached twice @0x400"},
      {"two edges to one node",
       {0x00, 0x02, 'a', 0x00, 0x08, 'b', 0x00, 0x08, 0x02, 0x00, 0x01, 0x00},
       {"a 0x0 0x1"},
       "Export trie node 0x8 is reached twice @0x408"},
      {"a node inside another", {0x00, 0x01, 'a', 0x00, 0x02}, {}, "Export trie node 0x2 overlaps another node @0x402"},
      {"a child outside the trie",
       {0x00, 0x01, 'a', 0x00, 0x7f},
       {},
       "Export trie node 0x7f is outside the trie @0x47f"},
      {"a terminal size past the end", {0x09, 0x00}, {}, "Export trie node 0x0 has a bad terminal size @0x400"},
      {"export information longer than its terminal size",
       {0x01, 0x00, 0x80, 0x01, 0x00},
       {},
       "Export trie node 0x0 has bad export information @0x400"},
      {"an edge label without its end",
       {0x00, 0x01, 'a', 'b'},
       {},
       "Export trie node 0x0 has an edge label without its end @0x400"},
      {"an edge without its child offset",
       {0x00, 0x01, 'a', 0x00},
       {},
       "Export trie node 0x0 runs past the end of the trie @0x400"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Yield result = exports_of(c.stream, 0x400);
    EXPECT_EQ(result.records, c.records);
    EXPECT_EQ(result.error, c.error);
  }
}

// Raw values fill many fields to their widest, so a mask one bit too narrow or a shift one off
// shows up. The expected pointers name the fields that are set and leave the rest at their
// defaults; comparing whole structs also catches a field that should have stayed untouched.
TEST(ChainedPointers, FieldsOfEveryFormat) {
  // The same low bits 0xabcdef give ordinal 0xabcdef in the 24-bit userland format but 0xcdef in
  // the kernel one, whose ordinals have 16 bits. The arm64e addend 0x40000 is just the sign bit of
  // 19, so it must read as -0x40000.
  struct Case {
    uint16_t format;
    uint64_t raw;
    ChainedPointer expected;
  } cases[] = {
      {DYLD_CHAINED_PTR_64,
       (uint64_t{3} << 51) | (uint64_t{0x80} << 36) | 0x123456789,
       {.target = 0x123456789, .high8 = 0x80, .next = 3}},
      {DYLD_CHAINED_PTR_64_OFFSET,
       (uint64_t{1} << 63) | (uint64_t{0xfff} << 51) | (uint64_t{0x7f} << 24) | 0xabcdef,
       {.bind = true, .ordinal = 0xabcdef, .addend = 0x7f, .next = 0xfff}},
      {DYLD_CHAINED_PTR_ARM64E,
       (uint64_t{5} << 51) | (uint64_t{0xff} << 43) | 0x7ffffffffff,
       {.target = 0x7ffffffffff, .high8 = 0xff, .next = 5}},
      {DYLD_CHAINED_PTR_ARM64E,
       (uint64_t{1} << 62) | (uint64_t{0x40000} << 32) | 0xffff,
       {.bind = true, .ordinal = 0xffff, .addend = -0x40000}},
      {DYLD_CHAINED_PTR_ARM64E_USERLAND,
       (uint64_t{1} << 63) | (uint64_t{3} << 49) | (uint64_t{1} << 48) | (uint64_t{0xbeef} << 32) | 0x12345678,
       {.auth = true, .target = 0x12345678, .diversity = 0xbeef, .address_diversity = true, .key = 3}},
      {DYLD_CHAINED_PTR_ARM64E_USERLAND24,
       (uint64_t{3} << 62) | (uint64_t{2} << 49) | 0xabcdef,
       {.bind = true, .auth = true, .ordinal = 0xabcdef, .key = 2}},
      {DYLD_CHAINED_PTR_ARM64E_KERNEL, (uint64_t{3} << 62) | 0xabcdef, {.bind = true, .auth = true, .ordinal = 0xcdef}},
      {DYLD_CHAINED_PTR_32,
       (uint64_t{1} << 31) | (uint64_t{31} << 26) | (uint64_t{0x3f} << 20) | 0xfffff,
       {.bind = true, .ordinal = 0xfffff, .addend = 0x3f, .next = 31}},
      {DYLD_CHAINED_PTR_32, (uint64_t{2} << 26) | 0x3ffffff, {.target = 0x3ffffff, .next = 2}},
      {DYLD_CHAINED_PTR_32_CACHE, (uint64_t{3} << 30) | 0x3fffffff, {.target = 0x3fffffff, .next = 3}},
      {DYLD_CHAINED_PTR_32_FIRMWARE, (uint64_t{0x3f} << 26) | 0x3ffffff, {.target = 0x3ffffff, .next = 0x3f}},
      {DYLD_CHAINED_PTR_64_KERNEL_CACHE,
       (uint64_t{1} << 63) | (uint64_t{9} << 51) | (uint64_t{1} << 49) | (uint64_t{0x1234} << 32) |
           (uint64_t{2} << 30) | 0x100,
       {.auth = true, .target = 0x100, .diversity = 0x1234, .key = 1, .cache_level = 2, .next = 9}},
      {DYLD_CHAINED_PTR_X86_64_KERNEL_CACHE,
       (uint64_t{0xfff} << 51) | 0x3fffffff,
       {.target = 0x3fffffff, .next = 0xfff}},
  };
  for (const Case& c : cases) {
    // The name lookup is dereferenced unchecked, so a format added to the cases also needs an
    // entry in CHAINED_POINTER_FORMAT_NAMES.
    SCOPED_TRACE(std::string(*find_name(CHAINED_POINTER_FORMAT_NAMES, c.format)) + " " + hex(c.raw));
    // Asserted, not expected, so that a format without a layout ends the test before its pointer
    // is decoded.
    ASSERT_TRUE(chained_pointer_layout(c.format).has_value());
    EXPECT_EQ(decode_chained_pointer(c.format, c.raw), c.expected);
  }
  // The values on either side of the twelve formats with a layout.
  EXPECT_FALSE(chained_pointer_layout(0).has_value());
  EXPECT_FALSE(chained_pointer_layout(13).has_value());
}

TEST(ChainedPointers, StridesAndWidths) {
  // The link in a pointer counts strides, not bytes: a link of 3 moves 24 bytes in the arm64e
  // format and 12 in DYLD_CHAINED_PTR_64, though both pointers are 8 bytes wide. The stride of 1
  // lets the x86-64 kernel cache format link pointers at unaligned addresses.
  struct Case {
    uint16_t format;
    uint8_t width;
    uint8_t stride;
  } cases[] = {
      {DYLD_CHAINED_PTR_ARM64E, 8, 8},
      {DYLD_CHAINED_PTR_64, 8, 4},
      {DYLD_CHAINED_PTR_32, 4, 4},
      {DYLD_CHAINED_PTR_32_CACHE, 4, 4},
      {DYLD_CHAINED_PTR_32_FIRMWARE, 4, 4},
      {DYLD_CHAINED_PTR_64_OFFSET, 8, 4},
      {DYLD_CHAINED_PTR_ARM64E_KERNEL, 8, 4},
      {DYLD_CHAINED_PTR_64_KERNEL_CACHE, 8, 4},
      {DYLD_CHAINED_PTR_ARM64E_USERLAND, 8, 8},
      {DYLD_CHAINED_PTR_ARM64E_FIRMWARE, 8, 4},
      {DYLD_CHAINED_PTR_X86_64_KERNEL_CACHE, 8, 1},
      {DYLD_CHAINED_PTR_ARM64E_USERLAND24, 8, 8},
  };
  for (const Case& c : cases) {
    auto layout = chained_pointer_layout(c.format);
    ASSERT_TRUE(layout.has_value()) << c.format;
    EXPECT_EQ(layout->width, c.width) << c.format;
    EXPECT_EQ(layout->stride, c.stride) << c.format;
  }
}

TEST(ChainedFixups, ThirtyTwoBitTargetsAboveTheMaxValidPointerAreValues) {
  // One chain of four 32-bit words in __DATA (file offset 0x10), max_valid_pointer
  // 0x100000, so values are stored biased by (0x04000000 + 0x100000) / 2 = 0x2080000:
  // a rebase at the limit, a value 0x20, a value 0 and a bind, which is never a value.
  std::vector<uint8_t> file(0x40);
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  // A link of 1 in this format moves 4 bytes, to the next word. The fourth word has no link and
  // ends the chain.
  const uint32_t next = 1u << 26;
  // Exactly at the limit is still a pointer, as just the targets above it are values; hence the
  // first expected entry is empty.
  put32(0x10, next | 0x100000);
  // The value is recovered by taking off the bias: 0x2080020 - 0x2080000 = 0x20. The next word
  // holds the bias itself and must come out as 0, which is different from having no value.
  put32(0x14, next | (0x2080000 + 0x20));
  put32(0x18, next | 0x2080000);
  // Bit 31 makes it a bind. Its low 26 bits exceed the limit, so treating it as a value would be
  // the mistake if the bind bit were not looked at first.
  put32(0x1c, 0x80000000 | 0x3ffffff);
  const DyldImage image = small_image(file);
  ChainedFixupsData data;
  ChainedSegmentStarts starts;
  starts.segment_index = 1;
  // One page of 0x20 bytes covers what __DATA has in the file, and the page start 0 puts the head
  // of the chain at the page's first byte.
  starts.page_size = 0x20;
  starts.pointer_format = DYLD_CHAINED_PTR_32;
  starts.max_valid_pointer = 0x100000;
  starts.page_count = 1;
  starts.page_starts = {0};
  data.starts.push_back(starts);
  std::vector<std::optional<uint32_t>> values;
  walk_chained_fixups(image, data, [&](const ChainedFixupRow& row) {
    const auto* fixup = std::get_if<ChainedFixup>(&row);
    // A failed ASSERT in a lambda returns from that call alone, not from the test. It keeps the
    // next line from using a null fixup, while the walk goes on to the following row.
    ASSERT_NE(fixup, nullptr) << std::get<Error>(row).message;
    values.push_back(fixup->pointer.non_pointer_value);
  });
  const std::vector<std::optional<uint32_t>> expected = {std::nullopt, 0x20u, 0u, std::nullopt};
  EXPECT_EQ(values, expected);
}

TEST(ChainedFixups, ARepeatedOverflowListCostsNoMoreThanTheFile) {
  // Every one of 0xfff0 pages starts its chains at the same overflow entry, whose chain
  // leaves the page at once: the error rows are bounded like the fixups.
  std::vector<uint8_t> file(0x40);
  const DyldImage image = small_image(file);
  ChainedFixupsData data;
  ChainedSegmentStarts starts;
  starts.segment_index = 1;
  starts.page_size = 0x10;
  starts.pointer_format = DYLD_CHAINED_PTR_64;
  // Many times more pages than the file has bytes, so a walk limited just by the page count would
  // give tens of thousands of rows.
  starts.page_count = 0xfff0;
  starts.page_starts.assign(0xfff0, DYLD_CHAINED_PTR_START_MULTI | 0xfff0);
  starts.page_starts.push_back(DYLD_CHAINED_PTR_START_LAST | 0x20);
  data.starts.push_back(starts);
  std::vector<ChainedFixupRow> rows;
  walk_chained_fixups(image, data, [&](const ChainedFixupRow& row) { rows.push_back(row); });
  // The limit is the file's 64 bytes: 64 rows for chains that leave their page, and one last row
  // that reports the limit.
  ASSERT_EQ(rows.size(), file.size() + 1);
  EXPECT_EQ(std::get<Error>(rows.front()).message, "Chain leaves page 0 of segment 1");
  EXPECT_EQ(std::get<Error>(rows.back()).message, "More fixups than the file has bytes");
}

TEST(ChainedFixups, SegmentsSharingTheirPageStartsReadNoMoreEntriesThanTheDataHolds) {
  // 64 segments whose starts all point at one entry of 0x100 pages: together they may
  // read no more page starts than the data has room for, and the rest say so.
  std::vector<uint8_t> data(0x28 + 4 + 4 * 64 + 22 + 2 * 0x100);
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put32(4, 0x28);                  // starts_offset
  put32(8, data.size());           // imports_offset: no imports
  put32(20, DYLD_CHAINED_IMPORT);  // imports_format
  put32(0x28, 64);
  // Segment offsets count from the start of the starts block at 0x28, not from the start of the
  // data. The shared entry follows the count and the 64 offsets.
  const uint32_t shared = 4 + 4 * 64;
  for (uint32_t i = 0; i < 64; ++i) put32(0x28 + 4 + 4 * i, shared);
  const size_t entry = 0x28 + shared;
  // The size field covers the fixed part and the page starts, so the entry on its own is
  // consistent; it is the sharing that multiplies the work. Fields not written here stay zero.
  put32(entry, 22 + 2 * 0x100);  // size
  data[entry + 20] = 0x00;       // page_count 0x100
  data[entry + 21] = 0x01;
  Result<ChainedFixupsData> decoded = decode_chained_fixups(ByteReader(data, false), 0);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded->starts.size(), 64u);
  uint64_t entries = 0;
  for (const ChainedSegmentStarts& starts : decoded->starts) entries += starts.page_starts.size();
  // A page start takes two bytes, so 834 bytes have room for 417. Without a common limit the 64
  // segments would read 64 * 256 = 16384 entries.
  EXPECT_LE(entries, data.size() / 2);
  // The first segment fits the limit and is read normally, and a later one carries its own error.
  // Decoding as a whole still succeeds, so what could be read is not lost.
  EXPECT_FALSE(decoded->starts.front().error.has_value());
  ASSERT_TRUE(decoded->starts.back().error.has_value());
  EXPECT_EQ(decoded->starts.back().error->message, "Page starts of segment 63 are outside the fixups data");
}

// ---- The files in the fixtures' trees ----

const Node& dyld_info_entry(const Node& root, const std::string& command) {
  // The result refers into the tree under root, so the caller must keep the mounted fixture in a
  // variable for as long as it uses the entry.
  return child_at(root, {"01 LoadCommands", command});
}

// Text that ends in a newline gives an empty last line, and empty text gives one empty line. The
// exact comparisons below therefore also check that a table does not end in a newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    // When no newline is left, end is npos and the length is huge; substr clamps it to the rest of
    // the text.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Columns split at runs of blanks; enough to compare rows without their padding.
std::string squeezed(const std::string& line) {
  std::string out;
  for (char c : line) {
    // Drops a blank at the start of the line or after another blank, so a run becomes one. At most
    // one blank can remain at the end, which the loop below takes off.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> squeezed_lines(const Node& file) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(contents_of(file))) lines.push_back(squeezed(line));
  return lines;
}

TEST(DyldInfoFiles, TablesOfTheDyldInfoFixture) {
  const auto mounted = mount_thin("dyld_info");
  const Node& entry = dyld_info_entry(mounted.root, "4 LC_DYLD_INFO_ONLY");
  // The order is checked along with the names.
  EXPECT_EQ(child_names(entry),
            (std::vector<std::string>{"raw", "rebase", "bind", "weak_bind", "lazy_bind", "exports"}));
  // The rows llvm-objdump --rebase --bind --lazy-bind --weak-bind --exports-trie gives,
  // in this tool's columns.
  EXPECT_EQ(squeezed_lines(child_at(entry, {"rebase"})), (std::vector<std::string>{
                                                             "segment section address type",
                                                             "__DATA __got 0x0000000100001000 pointer",
                                                             "__DATA __got 0x0000000100001008 pointer",
                                                             "__DATA __la_symbol_ptr 0x0000000100001020 pointer",
                                                             "__DATA __la_symbol_ptr 0x0000000100001028 pointer",
                                                             "__DATA __data 0x0000000100001030 pointer",
                                                             "__DATA __data 0x0000000100001048 pointer",
                                                             "__DATA __data 0x0000000100001058 pointer",
                                                             "__DATA __data 0x0000000100001068 pointer",
                                                             "__DATA __data 0x0000000100001038 text absolute32",
                                                         }));
  // State carries over between rows as in the opcode tests: the addend 300 set for _in_self is
  // still there for _looked_up. Dylibs are shown by name, and the special ordinals by their own
  // words.
  EXPECT_EQ(squeezed_lines(child_at(entry, {"bind"})),
            (std::vector<std::string>{
                "segment section address type addend dylib symbol flags",
                "__DATA __got 0x0000000100001010 pointer 0 libSystem.B.dylib _malloc",
                "__DATA __got 0x0000000100001018 pointer -8 libweak.dylib _maybe (weak_import)",
                "__DATA __la_symbol_ptr 0x0000000100001028 pointer 0 Foo _shared",
                "__DATA __data 0x0000000100001038 pointer 0 flat-namespace _flat",
                "__DATA __data 0x0000000100001048 pointer 0 flat-namespace _flat",
                "__DATA __data 0x0000000100001058 pointer 0 main-executable _in_main",
                "__DATA __data 0x0000000100001060 pointer 300 self _in_self",
                "__DATA __data 0x0000000100001068 pointer 300 weak-lookup _looked_up",
            }));
  // Weak binds are looked up across images, so the dylib column is a dash. The strong definition
  // has no location either, and dashes fill every column but its symbol and flags.
  EXPECT_EQ(squeezed_lines(child_at(entry, {"weak_bind"})),
            (std::vector<std::string>{
                "segment section address type addend dylib symbol flags",
                "__DATA __data 0x0000000100001030 pointer 0 - _weak_def",
                "- - - - - - _strong (non-weak definition)",
            }));
  // The slot 0x100001028 is also in the bind table above, under another symbol. Each table is
  // decoded from its own stream, and neither row replaces the other.
  EXPECT_EQ(squeezed_lines(child_at(entry, {"lazy_bind"})),
            (std::vector<std::string>{
                "segment section address type addend dylib symbol flags",
                "__DATA __la_symbol_ptr 0x0000000100001020 pointer 0 libSystem.B.dylib _puts",
                "__DATA __la_symbol_ptr 0x0000000100001028 pointer 0 libweak.dylib _lazy_weak (weak_import)",
            }));
  // Addresses in a trie are relative to the image's base, which is added for display: 0x800
  // becomes 0x100000800. An absolute symbol such as _abs is shown without it, and a re-export
  // shows its source in place of an address.
  EXPECT_EQ(squeezed_lines(child_at(entry, {"exports"})),
            (std::vector<std::string>{
                "address flags name",
                "0x0000000100000800 regular _main",
                "0x0000000100000810 regular weak_definition _weak",
                "0x0000000100001030 thread-local _tls",
                "0x0000000000001234 absolute _abs",
                "[re-export] from Foo as _original regular reexport _re",
                "[re-export] from Foo as _re_same regular reexport _re_same",
                "stub 0x0000000100000808 resolver 0x000000010000080c regular stub_and_resolver _resolved",
            }));
}

TEST(DyldInfoFiles, DamagedTablesKeepTheRowsBeforeTheError) {
  const auto mounted = mount_thin("dyld_info_damaged");
  const Node& entry = dyld_info_entry(mounted.root, "4 LC_DYLD_INFO_ONLY");
  // The count is clamped to the number of lines, as a shorter table would otherwise move the
  // iterator before the beginning. The failure then shows the lines there are.
  auto last_lines = [&](const std::string& file, size_t count) {
    std::vector<std::string> lines = squeezed_lines(child_at(entry, {file}));
    return std::vector<std::string>(lines.end() - std::min(count, lines.size()), lines.end());
  };
  EXPECT_EQ(last_lines("rebase", 2), (std::vector<std::string>{
                                         "__DATA __got 0x0000000100001000 pointer",
                                         "error: Unknown rebase opcode 0xe0 (file offset 0x2004)",
                                     }));
  // This stream binds before it sets a type. The type column reads "type 0", a number in place of
  // a name, and the 0 after it is the addend.
  EXPECT_EQ(last_lines("bind", 2), (std::vector<std::string>{
                                       "__DATA __got 0x0000000100001000 type 0 0 libSystem.B.dylib _malloc",
                                       "error: Dylib ordinal 9 is out of range (file offset 0x204e)",
                                   }));
  // The count runs to the end of __DATA's 0x1000 bytes: 8 rows, then the error.
  const std::vector<std::string> weak = squeezed_lines(child_at(entry, {"weak_bind"}));
  EXPECT_EQ(weak.size(), 1u + 8u + 1u);
  EXPECT_EQ(weak.back(), "error: Offset 0x1000 is outside segment __DATA (file offset 0x20ce)");
  EXPECT_EQ(last_lines("lazy_bind", 2),
            (std::vector<std::string>{
                "__DATA __la_symbol_ptr 0x0000000100001020 pointer 0 libSystem.B.dylib _puts",
                "error: Segment index 7 is out of range (file offset 0x210c)",
            }));
  // The cycle leads back to the root, so the offset reported is the start of the trie itself.
  EXPECT_EQ(last_lines("exports", 2), (std::vector<std::string>{
                                          "0x0000000100000800 regular _a",
                                          "error: Export trie node 0x0 is reached twice (file offset 0x2180)",
                                      }));

  // A second command whose tables lie outside the file. Each table stays in the tree with an error
  // row, and the offset in that row is the one the command declares.
  const Node& outside = dyld_info_entry(mounted.root, "5 LC_DYLD_INFO");
  EXPECT_EQ(squeezed_lines(child_at(outside, {"rebase"})),
            (std::vector<std::string>{
                "segment section address type",
                "error: Rebase opcodes are outside the file (file offset 0x9000)",
            }));
  EXPECT_EQ(squeezed_lines(child_at(outside, {"bind"})).back(),
            "error: Bind opcodes are outside the file (file offset 0x2300)");
  // A table that fails has a second line with its error, as rebase above does. One line means
  // neither rows nor an error.
  EXPECT_EQ(squeezed_lines(child_at(outside, {"weak_bind"})).size(), 1u);
  EXPECT_EQ(squeezed_lines(child_at(outside, {"lazy_bind"})).back(),
            "error: Lazy bind opcodes are outside the file (file offset 0x2400)");
  EXPECT_EQ(squeezed_lines(child_at(outside, {"exports"})).back(),
            "error: Export trie is outside the file (file offset 0x23f0)");
}

// llvm-objdump reads no threaded binds; the rows are those dyld applies.
TEST(DyldInfoFiles, ThreadedChainsShowTheirRebasesAndAuthentication) {
  const auto mounted = mount_thin("threaded_binds");
  const Node& entry = dyld_info_entry(mounted.root, "4 LC_DYLD_INFO_ONLY");
  // An authenticated target is an offset from the image's base, so 0x800 becomes 0x100000800. The
  // plain arm64e target is a full address already and must not have the base added a second time.
  EXPECT_EQ(squeezed_lines(child_at(entry, {"rebase"})),
            (std::vector<std::string>{
                "segment section address type",
                "__DATA __got 0x0000000100001010 pointer target 0x800 -> 0x100000800 auth key DA addr_div 1 "
                "diversity 0x1234",
                "__DATA __got 0x0000000100001018 pointer target 0x100000810 -> 0x100000810",
            }));
  // These two slots and the two of the rebase table form one run of pointers, 0x100001000 to
  // 0x100001018, divided between the tables by kind. The rows here have no target, since the
  // symbol decides it.
  EXPECT_EQ(squeezed_lines(child_at(entry, {"bind"})),
            (std::vector<std::string>{
                "segment section address type addend dylib symbol flags",
                "__DATA __got 0x0000000100001000 pointer 0 libSystem.B.dylib _malloc auth key IB addr_div 1 "
                "diversity 0x55",
                "__DATA __got 0x0000000100001008 pointer 5 libweak.dylib _maybe",
            }));
}

TEST(DyldInfoFiles, LinkedExecutableAgreesWithTheLinker) {
  // exe_cleanup_x86_64 is linked by ld64.lld with -undefined dynamic_lookup: its
  // undefined symbols bind through the flat namespace.
  const auto mounted = mount_thin("exe_cleanup_x86_64");
  const Node& entry = dyld_info_entry(mounted.root, "05 LC_DYLD_INFO_ONLY");
  EXPECT_EQ(squeezed_lines(child_at(entry, {"bind"})),
            (std::vector<std::string>{
                "segment section address type addend dylib symbol flags",
                "__DATA_CONST __got 0x0000000100002000 pointer 0 flat-namespace ___gcc_personality_v0",
                "__DATA_CONST __got 0x0000000100002008 pointer 0 libSystem.B.dylib dyld_stub_binder",
            }));
  EXPECT_EQ(squeezed_lines(child_at(entry, {"lazy_bind"})),
            (std::vector<std::string>{
                "segment section address type addend dylib symbol flags",
                "__DATA __la_symbol_ptr 0x0000000100003000 pointer 0 libSystem.B.dylib _puts",
                "__DATA __la_symbol_ptr 0x0000000100003008 pointer 0 flat-namespace __Unwind_Resume",
                "__DATA __la_symbol_ptr 0x0000000100003010 pointer 0 flat-namespace _work",
            }));
  // The rows follow the edges of the trie and are sorted neither by name nor by address.
  EXPECT_EQ(squeezed_lines(child_at(entry, {"exports"})), (std::vector<std::string>{
                                                              "address flags name",
                                                              "0x0000000100000000 regular __mh_execute_header",
                                                              "0x00000001000006d0 regular _main",
                                                              "0x0000000100000690 regular _twice",
                                                              "0x0000000100000630 regular _release",
                                                              "0x0000000100000650 regular _guarded",
                                                          }));
}

TEST(DyldInfoFiles, EachSliceOfAUniversalFileHasItsTables) {
  // A universal file around the x86-64 dyld_info and the arm64 chained_fixups fixtures.
  const std::vector<uint8_t> x86 = testing::read_fixture("macho/dyld_info");
  const std::vector<uint8_t> arm = testing::read_fixture("macho/chained_fixups");
  const uint32_t x86_at = 0x1000;
  // Rounds the first slice's size up to a multiple of 0x1000, so the second starts on a page: a
  // size of 0x2345 would take 0x3000 bytes and put it at 0x4000. This matches the alignment
  // exponent 12 in the records.
  const uint32_t arm_at = x86_at + ((x86.size() + 0xfff) & ~size_t{0xfff});
  std::vector<uint8_t> fat(arm_at + arm.size());
  // The header of a universal file is big-endian whatever its slices use, so the highest byte goes
  // first, unlike in the put helpers above.
  auto put_be32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) fat[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  };
  put_be32(0, FAT_MAGIC);
  put_be32(4, 2);
  // Each record holds CPU type, subtype, file offset, size and alignment as a power of two. The
  // fields are five words of 4 bytes, so the records start at 8 and 28, after the magic and the
  // count.
  const uint32_t records[2][5] = {{CPU_TYPE_X86_64, 3, x86_at, static_cast<uint32_t>(x86.size()), 12},
                                  {CPU_TYPE_ARM64, 0, arm_at, static_cast<uint32_t>(arm.size()), 12}};
  for (int r = 0; r < 2; ++r) {
    for (int f = 0; f < 5; ++f) put_be32(8 + 20 * r + 4 * f, records[r][f]);
  }
  std::copy(x86.begin(), x86.end(), fat.begin() + x86_at);
  std::copy(arm.begin(), arm.end(), fat.begin() + arm_at);
  const Node root = plan_bytes(fat, "fat");
  const Node& x86_slice = child_at(root, {"00 X86_64"});
  // Table offsets inside a slice count from the slice's start. The same rows as in the standalone
  // file show that they were not taken from the start of the universal file, which would be 0x1000
  // bytes off.
  EXPECT_EQ(
      squeezed_lines(child_at(x86_slice, {"01 LoadCommands", "4 LC_DYLD_INFO_ONLY", "lazy_bind"})),
      squeezed_lines(child_at(mount_thin("dyld_info").root, {"01 LoadCommands", "4 LC_DYLD_INFO_ONLY", "lazy_bind"})));
  const Path fixups = {"02 Segments", "4 __LINKEDIT", "1 LC_DYLD_CHAINED_FIXUPS", "fixups"};
  // The path in the slice is the standalone path with the slice's directory in front, so both
  // sides of the comparison name the same entry.
  Path in_slice = {"01 ARM64"};
  in_slice.insert(in_slice.end(), fixups.begin(), fixups.end());
  EXPECT_EQ(contents_of(child_at(root, in_slice)), contents_of(child_at(mount_thin("chained_fixups").root, fixups)));
}

// Goes through the segment that holds the command's data, not through the load commands as
// dyld_info_entry does. The result likewise refers into root's tree.
const Node& chained_entry(const Node& root, const std::string& segment, const std::string& command) {
  return child_at(root, {"02 Segments", segment, command});
}

TEST(ChainedFixupsFiles, ImportsStartsAndEveryChain) {
  const auto mounted = mount_thin("chained_fixups");
  const Node& entry = chained_entry(mounted.root, "4 __LINKEDIT", "1 LC_DYLD_CHAINED_FIXUPS");
  EXPECT_EQ(child_names(entry), (std::vector<std::string>{"data.hex", "header.human_readable", "header.raw", "imports",
                                                          "starts.human_readable", "starts.raw", "fixups"}));
  // The index is what a bind in a chain refers to. An ordinal of -2 is a special one, shown as the
  // flat namespace and not as a dylib of the image.
  EXPECT_EQ(squeezed_lines(child_at(entry, {"imports"})), (std::vector<std::string>{
                                                              "index ordinal dylib weak addend name",
                                                              "0 1 libSystem.B.dylib no 0 _puts",
                                                              "1 2 libfoo.dylib yes 0 _foo",
                                                              "2 -2 flat-namespace no 0 _flat",
                                                          }));
  auto has_line = [&](const std::string& file, const std::string& line) {
    const std::vector<std::string> lines = squeezed_lines(child_at(entry, {file}));
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // These rows spell out the packed page starts that the raw view gives as numbers. 0x8002 is the
  // multi-start bit with index 2, so page 0 has its chain starts in the overflow list from entry 2
  // on; 0x8800 is the last-entry bit with offset 0x800.
  for (const char* line : {"segment 3 __DATA", "pointer_format DYLD_CHAINED_PTR_ARM64E_USERLAND24",
                           "page_start 0 DYLD_CHAINED_PTR_START_MULTI, overflow entry 2",
                           "overflow 3 0x800, DYLD_CHAINED_PTR_START_LAST"}) {
    EXPECT_TRUE(has_line("starts.human_readable", line)) << line;
  }
  for (const char* line : {"pointer_format 12", "page_start 0 0x8002", "overflow 3 0x8800"}) {
    EXPECT_TRUE(has_line("starts.raw", line)) << line;
  }
  // The row at 0x100002800 comes from the second chain of page 0, the overflow start 0x800. In the
  // row with high8, the byte 0x80 goes into the top of the address after the base is added: 0x1030
  // becomes 0x100001030 and then 0x8000000100001030.
  EXPECT_EQ(
      squeezed_lines(child_at(entry, {"fixups"})),
      (std::vector<std::string>{
          "address segment section kind target",
          "0x0000000100001000 __DATA_CONST __got bind _puts from libSystem.B.dylib addend 0",
          "0x0000000100001008 __DATA_CONST __got bind _foo from libfoo.dylib addend 5",
          "0x0000000100001010 __DATA_CONST __got rebase target 0x800 -> 0x100000800",
          "0x0000000100001018 __DATA_CONST __got rebase target 0x1030 high8 0x80 -> 0x8000000100001030",
          "0x0000000100002000 __DATA __data rebase target 0x2100 -> 0x100002100",
          "0x0000000100002008 __DATA __data rebase target 0x800 -> 0x100000800 auth key DA addr_div 1 diversity 0x1234",
          "0x0000000100002010 __DATA __data bind _flat from flat-namespace addend -3",
          "0x0000000100002018 __DATA __data bind _puts from libSystem.B.dylib addend 0 auth key IB addr_div 0 "
          "diversity 0x55",
          "0x0000000100002800 __DATA __data rebase target 0x10 -> 0x100000010",
          "0x0000000100003010 __DATA __data bind _foo from libfoo.dylib addend 0",
      }));
  EXPECT_EQ(
      squeezed_lines(child_at(mounted.root, {"02 Segments", "4 __LINKEDIT", "2 LC_DYLD_EXPORTS_TRIE", "exports"})),
      (std::vector<std::string>{"address flags name", "0x0000000100000800 regular _main"}));
}

TEST(ChainedFixupsFiles, DamagedChainsEndWithErrorRows) {
  const auto mounted = mount_thin("chained_fixups_damaged");
  const Node& entry = chained_entry(mounted.root, "4 __LINKEDIT", "1 LC_DYLD_CHAINED_FIXUPS");
  // The addend 4294967296 is 2^32, so it has to pass through 64 bits undiminished. The third
  // import lies beyond the data; the two before it are kept.
  EXPECT_EQ(squeezed_lines(child_at(entry, {"imports"})),
            (std::vector<std::string>{
                "index ordinal dylib weak addend name",
                "0 1 libSystem.B.dylib no 4294967296 _a",
                "1 -1 main-executable yes 0 _b",
                "error: Import 2 is outside the fixups data (file offset 0x2090)",
            }));
  // A bind to an import that does not exist is an ordinary row, as its link is still usable and
  // the chain goes on. An error ends just the chain, page or segment it concerns, which is why
  // several follow one another.
  EXPECT_EQ(squeezed_lines(child_at(entry, {"fixups"})),
            (std::vector<std::string>{
                "address segment section kind target",
                "0x0000000100001ff0 __DATA __data bind import 5 (no such import)",
                "0x0000000100001ff8 __DATA __data rebase target 0x1000 -> 0x1000",
                "error: Chain leaves page 0 of segment 2",
                "error: Chain leaves the file at address 0x100003010 (file offset 0x3010)",
                "error: Chain starts of page 2 of segment 2 have no last entry",
                "error: Chain leaves the file at address 0x100004000 (file offset 0x4000)",
                "error: Unknown pointer format 99",
            }));
}

TEST(ChainedFixupsFiles, AHeaderOutsideItsDataIsTheErrorEntry) {
  const auto mounted = mount_thin("segments");
  const Node& entry = chained_entry(mounted.root, "3 __LINKEDIT", "05 LC_DYLD_CHAINED_FIXUPS");
  // With no readable header there are no imports, starts or chains to list, so the entry holds the
  // message under ERROR_FILE_NAME instead of an error row in a table.
  EXPECT_EQ(contents_of(child_at(entry, {std::string(ERROR_FILE_NAME)})), "Chained fixups header is outside the data");
}

}  // namespace
}  // namespace tessel
