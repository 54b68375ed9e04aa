#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/sink.hpp"
#include "planner/planner.hpp"
#include "test_support.hpp"
#include "unwind/read/call_frames.hpp"
#include "unwind/read/eh_frame_hdr.hpp"
#include "unwind/read/lsda.hpp"
#include "unwind/read/pointer_encoding.hpp"
#include "unwind/text/unwind_text.hpp"

namespace tessel {
namespace {

using ByteList = std::vector<uint8_t>;

void put32(ByteList& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An .eh_frame at 0x2000: a "zR" CIE (pc-relative sdata4 pointers, CFA rsp+8, rip at
// CFA-8), one FDE for [0x1000, 0x1020) that pushes rbp, remembers the state, pops and
// restores it, and the zero terminator.
ByteList eh_frame() {
  ByteList bytes;
  put32(bytes, 20);
  put32(bytes, 0);
  for (uint8_t byte : {1, 0x7a, 0x52, 0, 1, 0x78, 0x10, 1, 0x1b, 0x0c, 7, 8, 0x90, 1, 0, 0}) bytes.push_back(byte);  // "zR"
  put32(bytes, 24);
  put32(bytes, 28);                         // back to the CIE
  put32(bytes, 0x1000 - (0x2000 + 32));     // pc-relative begin
  put32(bytes, 0x20);
  for (uint8_t byte : {0, 0x41, 0x0e, 16, 0x86, 2, 0x0a, 0x42, 0x0e, 8, 0x0b, 0}) bytes.push_back(byte);
  put32(bytes, 0);
  return bytes;
}

FrameSection section_of(const ByteList& bytes) {
  return {Bytes(bytes), 0x2000, false, 8, true, FrameMachine::x86_64};
}

std::string frames_text(const FrameTable& table, bool human) {
  StringSink sink;
  append_call_frames_text(sink, table, FrameMachine::x86_64, human);
  return sink.out();
}

TEST(CallFrames, EntriesInstructionsAndRowsOfAnEhFrame) {
  const ByteList bytes = eh_frame();
  const FrameTable table = decode_call_frames(section_of(bytes));
  ASSERT_FALSE(table.error) << *table.error;
  ASSERT_EQ(table.entries.size(), 3u);
  const FrameEntry& fde = table.entries[1];
  EXPECT_FALSE(fde.is_cie);
  EXPECT_EQ(fde.pc_begin, 0x1000u);
  EXPECT_EQ(fde.pc_range, 0x20u);
  const std::string text = frames_text(table, true);
  EXPECT_NE(text.find("00000018 length=0x18 FDE cie=00000000 pc=0x1000..0x1020"), std::string::npos) << text;
  EXPECT_NE(text.find("  DW_CFA_offset: r6 (rbp) at cfa-16"), std::string::npos) << text;
  EXPECT_NE(text.find("  DW_CFA_advance_loc: 2 to 0x1003"), std::string::npos) << text;
  // The restored state holds at the end: rbp's rule and the CFA offset of 16 return.
  EXPECT_NE(text.find("  rules:\n"
                      "    0x1000: CFA=rsp+8 rip=[CFA-8]\n"
                      "    0x1001: CFA=rsp+16 rbp=[CFA-16] rip=[CFA-8]\n"
                      "    0x1003: CFA=rsp+16 rbp=[CFA-16] rip=[CFA-8]\n"
                      "00000034 ZERO terminator"),
            std::string::npos)
      << text;
  const std::string raw = frames_text(table, false);
  EXPECT_NE(raw.find("  0x80: r6 0x2"), std::string::npos) << raw;
  EXPECT_NE(raw.find("    0x1001: CFA=r7+16 r6=[CFA-16] r16=[CFA-8]"), std::string::npos) << raw;
}

TEST(CallFrames, DamagedTablesKeepWhatWasReadAndSayWhy) {
  struct Case {
    const char* what;
    size_t keep;      // bytes of the table kept
    size_t flip_at;   // a byte set to 0xff (past the end: none)
    size_t entries;   // entries decoded before the error
    const char* error;  // how the error row starts
  };
  const Case cases[] = {
      {"cut inside the FDE", 40, SIZE_MAX, 1, "the entry at 0x18 runs past the section's end"},
      {"FDE pointing at no CIE", 56, 28, 1, "the FDE at 0x18 points at no CIE"},
      {"unknown augmentation", 56, 10, 0, "the entry at 0x0: unknown augmentation character"},
      {"length past the end", 56, 24, 1, "the entry at 0x18 runs past the section's end"},
      {"cut inside a length", 26, SIZE_MAX, 1, "the entry at 0x18 is cut short"},
  };
  for (const Case& c : cases) {
    ByteList bytes = eh_frame();
    if (c.flip_at < bytes.size()) bytes[c.flip_at] = 0xff;
    bytes.resize(c.keep);
    const FrameTable table = decode_call_frames(section_of(bytes));
    ASSERT_TRUE(table.error) << c.what;
    EXPECT_EQ(table.error->rfind(c.error, 0), 0u) << c.what << ": " << *table.error;
    EXPECT_EQ(table.entries.size(), c.entries) << c.what;
    // The error row comes last, after the entries read.
    const std::string text = frames_text(table, true);
    const size_t last_row = text.rfind('\n');
    EXPECT_EQ(text.compare(last_row == std::string::npos ? 0 : last_row + 1, 7, "error: "), 0) << c.what << "\n" << text;
  }
}

// A .debug_frame of a version 4 CIE with the address and segment selector sizes given,
// and one FDE of 8-byte addresses.
ByteList debug_frame(uint8_t address_size, uint8_t segment_size) {
  ByteList bytes;
  put32(bytes, 16);
  put32(bytes, 0xffffffff);
  for (int byte : {4, 0, int{address_size}, int{segment_size}, 1, 0x78, 16, 0x0c, 7, 8, 0, 0}) {
    bytes.push_back(static_cast<uint8_t>(byte));
  }
  put32(bytes, 20);
  put32(bytes, 0);
  for (uint32_t word : {0x1000u, 0u, 0x20u, 0u}) put32(bytes, word);
  return bytes;
}

// LLVM reads a CIE's fields at the sizes it gives, so a size it cannot read stops the
// table before LLVM sees it.
TEST(CallFrames, CiesGiveSizesLlvmCanRead) {
  const struct {
    uint8_t address_size;
    uint8_t segment_size;
    std::optional<std::string> error;
  } cases[] = {
      {8, 0, std::nullopt},
      {219, 0, "the CIE at 0x0 gives an address size of 219"},
      {0, 0, "the CIE at 0x0 gives an address size of 0"},
      {8, 3, "the CIE at 0x0 gives a segment selector size of 3"},
  };
  for (const auto& c : cases) {
    const ByteList bytes = debug_frame(c.address_size, c.segment_size);
    const FrameTable table = decode_call_frames({Bytes(bytes), 0, false, 8, false, FrameMachine::x86_64});
    EXPECT_EQ(table.error, c.error) << int(c.address_size) << " " << int(c.segment_size);
    if (!c.error) {
      ASSERT_EQ(table.entries.size(), 2u);
      EXPECT_EQ(table.entries[1].pc_begin, 0x1000u);
    }
  }
  // LLVM reads the sizes of a version 4 CIE in .eh_frame too: there the "zR" CIE's code
  // alignment and data alignment become them.
  ByteList eh = eh_frame();
  eh[8] = 4;
  EXPECT_EQ(decode_call_frames(section_of(eh)).error, "the CIE at 0x0 gives a segment selector size of 120");
}

struct PointerCase {
  ByteList bytes;
  uint8_t encoding;
  std::optional<uint64_t> expected;  // nothing: an error
};

TEST(PointerEncoding, EveryFormatAndBase) {
  const PointerCase cases[] = {
      {{0x10, 0, 0, 0, 0, 0, 0, 0}, DW_EH_PE_absptr, 0x10},
      {{0xe5, 0x8e, 0x26}, DW_EH_PE_uleb128, 624485},
      {{0x7f}, DW_EH_PE_sleb128, UINT64_MAX},
      {{0xfe, 0xff}, DW_EH_PE_udata2, 0xfffe},
      {{0xfe, 0xff}, DW_EH_PE_sdata2, static_cast<uint64_t>(-2)},
      {{0xfc, 0xff, 0xff, 0xff}, DW_EH_PE_sdata4, static_cast<uint64_t>(-4)},
      {{1, 0, 0, 0, 0, 0, 0, 0}, DW_EH_PE_udata8, 1},
      // At offset 0 of a table at 0x1000: pc-relative adds 0x1000, data-relative the data base.
      {{0xfc, 0xff, 0xff, 0xff}, DW_EH_PE_pcrel | DW_EH_PE_sdata4, 0x1000 - 4},
      {{0x10, 0, 0, 0}, DW_EH_PE_datarel | DW_EH_PE_udata4, 0x3010},
      {{0x10, 0, 0, 0}, DW_EH_PE_funcrel | DW_EH_PE_udata4, 0x510},
      {{0x10, 0, 0, 0}, DW_EH_PE_indirect | DW_EH_PE_pcrel | DW_EH_PE_udata4, 0x1010},
      {{0x10, 0, 0, 0}, DW_EH_PE_textrel | DW_EH_PE_udata4, std::nullopt},
      {{0x10, 0, 0}, DW_EH_PE_udata4, std::nullopt},
      {{0x10}, 0x07, std::nullopt},
      {{0x10}, 0x60 | DW_EH_PE_udata4, std::nullopt},
  };
  for (const PointerCase& c : cases) {
    Cursor cursor(ByteReader(Bytes(c.bytes), false), 0);
    const PointerBases bases{0x1000, 0x3000, std::nullopt, 0x500};
    Result<uint64_t> value = read_encoded_pointer(cursor, c.encoding, 8, bases);
    ASSERT_EQ(value.ok(), c.expected.has_value()) << pointer_encoding_text(c.encoding);
    if (value.ok()) {
      EXPECT_EQ(*value, *c.expected) << pointer_encoding_text(c.encoding);
    }
  }
  EXPECT_EQ(pointer_encoding_text(0x9b), "indirect pcrel sdata4");
  EXPECT_EQ(pointer_encoding_text(0xff), "omit");
  EXPECT_EQ(pointer_encoding_text(0x07), "format 0x7");
}

// An .eh_frame_hdr at 0x1800 for the .eh_frame above, with `starts` as its table.
ByteList eh_frame_hdr(const std::vector<std::pair<uint32_t, uint32_t>>& starts) {
  ByteList bytes = {1, DW_EH_PE_pcrel | DW_EH_PE_sdata4, DW_EH_PE_udata4, DW_EH_PE_datarel | DW_EH_PE_sdata4};
  put32(bytes, 0x2000 - (0x1800 + 4));
  put32(bytes, static_cast<uint32_t>(starts.size()));
  for (auto [start, fde] : starts) {
    put32(bytes, start - 0x1800);
    put32(bytes, fde - 0x1800);
  }
  return bytes;
}

TEST(EhFrameHdr, EachEntryIsCheckedAgainstItsFde) {
  const ByteList frames_bytes = eh_frame();
  const FrameTable frames = decode_call_frames(section_of(frames_bytes));
  const ByteList bytes = eh_frame_hdr({{0x1000, 0x2018}, {0x1010, 0x2018}, {0x0f00, 0x2000}, {0x1000, 0x1000}});
  const EhFrameHdr hdr = decode_eh_frame_hdr(ByteReader(Bytes(bytes), false), 0x1800, 8);
  ASSERT_FALSE(hdr.error);
  EXPECT_EQ(hdr.eh_frame_ptr, 0x2000u);
  ASSERT_EQ(hdr.entries.size(), 4u);
  const std::vector<CheckedHdrEntry> checks = check_eh_frame_hdr(hdr, frames, 0x2000);
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0].check, HdrEntryCheck::ok);
  EXPECT_EQ(checks[1].check, HdrEntryCheck::other_start);
  EXPECT_EQ(checks[2].check, HdrEntryCheck::no_fde);  // a CIE, not an FDE
  EXPECT_EQ(checks[3].check, HdrEntryCheck::no_fde);  // before .eh_frame
  StringSink sink;
  append_eh_frame_hdr_text(sink, hdr, checks, true);
  EXPECT_NE(sink.out().find("     1: 0x1010             0x2018             00000018   the FDE starts at 0x1000"),
            std::string::npos)
      << sink.out();

  ByteList cut = eh_frame_hdr({{0x1000, 0x2018}, {0x1004, 0x2018}});
  cut.resize(cut.size() - 2);
  const EhFrameHdr short_hdr = decode_eh_frame_hdr(ByteReader(Bytes(cut), false), 0x1800, 8);
  EXPECT_EQ(short_hdr.entries.size(), 1u);
  ASSERT_TRUE(short_hdr.error);
  EXPECT_EQ(short_hdr.error->message, "table entry 1: pointer runs past the end");

  const ByteList unsorted_bytes = eh_frame_hdr({{0x1000, 0x2018}, {0x0800, 0x2018}});
  const EhFrameHdr unsorted = decode_eh_frame_hdr(ByteReader(Bytes(unsorted_bytes), false), 0x1800, 8);
  EXPECT_EQ(check_eh_frame_hdr(unsorted, frames, 0x2000)[1].check, HdrEntryCheck::other_start);
}

// An LSDA at 0x3000 of a function at 0x1000: two call sites (one catching through a
// chain of two actions, one with the throw list -1 that allows type 1)
// and a type table of two indirect pc-relative entries, type 1 zero (the catch-all).
ByteList lsda() {
  ByteList bytes = {DW_EH_PE_omit, DW_EH_PE_indirect | DW_EH_PE_pcrel | DW_EH_PE_sdata4, 0 /* type base */,
                    DW_EH_PE_uleb128, 8,
                    // call sites: start, length, landing pad, action
                    0x04, 0x10, 0x40, 3, 0x20, 0x08, 0x50, 5,
                    // actions at 1: filter 2, end; at 3: filter 1, next -3 (to 1); at 5: filter -1, end
                    2, 0, 1, 0x7d, 0x7f, 0};
  bytes.resize(24, 0);  // the type table runs backwards from its base at 32
  put32(bytes, 0x100);  // type 2
  put32(bytes, 0);      // type 1
  // The throw list after the base: type 1, end.
  bytes.push_back(1);
  bytes.push_back(0);
  bytes[2] = static_cast<uint8_t>(32 - 3);
  return bytes;
}

TEST(Lsda, CallSitesActionsTypesAndThrowLists) {
  ByteList bytes = lsda();
  const Lsda decoded = decode_lsda(ByteReader(Bytes(bytes), false), 0x3000, {0x3000, 0x1000}, 8);
  ASSERT_FALSE(decoded.error) << decoded.error->message;
  ASSERT_EQ(decoded.call_sites.size(), 2u);
  EXPECT_EQ(decoded.call_sites[0].start, 0x1004u);
  EXPECT_EQ(decoded.call_sites[0].landing_pad, 0x1040u);
  EXPECT_EQ(decoded.call_sites[1].landing_pad, 0x1050u);
  ASSERT_EQ(decoded.actions.size(), 3u);
  EXPECT_EQ(decoded.actions[1].type_filter, 1);
  EXPECT_EQ(decoded.actions[1].next, -3);
  ASSERT_EQ(decoded.type_base, 0x3020u);
  ASSERT_EQ(decoded.types.size(), 2u);
  EXPECT_TRUE(decoded.types[0].zero_field);
  EXPECT_EQ(decoded.types[1].field_address, 0x3018u);
  EXPECT_EQ(decoded.types[1].value, 0x3118u);
  ASSERT_EQ(decoded.throw_lists.size(), 1u);
  EXPECT_EQ(decoded.throw_lists[0].filter, -1);
  EXPECT_EQ(decoded.throw_lists[0].types, std::vector<uint64_t>{1});
  StringSink sink;
  append_lsda_text(sink, {decoded}, [](const LsdaType& type) -> std::optional<std::string> {
    if (type.value == 0x3118) return "DW.ref._ZTIi";
    return std::nullopt;
  }, true);
  EXPECT_NE(sink.out().find("          2: 0x3018             0x3118*            typeinfo for int"), std::string::npos)
      << sink.out();
  EXPECT_NE(sink.out().find("... (catch all)"), std::string::npos) << sink.out();
  EXPECT_NE(sink.out().find("       1: 0x1020             0x1028             0x1050             5"),
            std::string::npos)
      << sink.out();
}

TEST(Lsda, DamagedAreasStopWhereTheyBreak) {
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    size_t keep;
    size_t call_sites;
    const char* message;
  };
  const Case cases[] = {
      {"call-site table past the end", 4, 0x70, 40, 0, "the call-site table runs past the section's end"},
      {"cut header", 0, DW_EH_PE_omit, 3, 0, "the header runs past the section's end"},
      {"call site across the table's end", 4, 6, 40, 1, "a call site runs past the call-site table"},
      {"action chain back before the table", 16, 0x70, 40, 2, "action record 2 links before the action table"},
      {"landing pad base of unknown format", 0, 0x07, 40, 0, "unknown pointer format 0x7"},
  };
  for (const Case& c : cases) {
    ByteList bytes = lsda();
    bytes[c.at] = c.value;
    bytes.resize(c.keep);
    const Lsda decoded = decode_lsda(ByteReader(Bytes(bytes), false), 0x3000, {0x3000, 0x1000}, 8);
    ASSERT_TRUE(decoded.error) << c.what;
    EXPECT_EQ(decoded.error->message, c.message) << c.what;
    EXPECT_EQ(decoded.call_sites.size(), c.call_sites) << c.what;
  }
  // A chain that loops back on itself ends at the record met twice.
  ByteList looping = lsda();
  looping[16] = 0x7f;  // the record at 3 links to itself
  const Lsda decoded = decode_lsda(ByteReader(Bytes(looping), false), 0x3000, {0x3000, 0x1000}, 8);
  EXPECT_FALSE(decoded.error);
  EXPECT_EQ(decoded.actions.size(), 2u);
  EXPECT_EQ(decode_lsda(ByteReader(Bytes(looping), false), 0x3000, {0x2000, 0x1000}, 8).error->message,
            "the LSDA lies outside the section");
}

// Objects hold their tables unrelocated: the FDEs (ARM: the index entries) name their
// functions and LSDAs, and the type tables their typeinfos, once the relocations are
// applied (RELA on x86-64, REL through the words of a section on i386, PREL31 on ARM,
// Mach-O's own relocations; arm64 objects name their LSDAs in __compact_unwind).
TEST(CallFrames, ObjectsNameFunctionsLsdasAndTypesThroughTheirRelocations) {
  struct Case {
    const char* fixture;
    std::vector<std::string> path;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"elf/unwind_x86_64.o", {"02 Section Headers", "22 .eh_frame", "frames.human_readable"},
       {"00000050 length=0x2c FDE cie=00000030 pc=0x30..0xc1\n  LSDA:                     0x0\n",
        "00000080 length=0x1c FDE cie=00000030 pc=0xd0..0xe0\n  LSDA:                     0x34\n"}},
      {"elf/unwind_x86_64.o", {"02 Section Headers", "04 .gcc_except_table", "lsda.human_readable"},
       {"LSDA 0x0 function=0x30\n", "          2: 0x2c               0x8*               typeinfo for int\n",
        "          3: 0x28               0x0*               typeinfo for Error\n", "LSDA 0x34 function=0xd0\n"}},
      {"elf/unwind_i386.o", {"02 Section Headers", "04 .gcc_except_table", "lsda.human_readable"},
       {"LSDA 0x0 function=0x40\n", "          2: 0x30               0x4*               typeinfo for int\n",
        "          3: 0x2c               0x0*               typeinfo for Error\n",
        "       3: 0xaa               0xaf               0xda               0 (cleanup)\n"}},
      {"elf/unwind_arm.o", {"02 Section Headers", "04 .ARM.exidx", "unwind.human_readable"},
       {"0x30: table entry 0x0\n  personality routine: 0x0\n  LSDA:                0x8\n"
        "  0x84 0x83  pop {r4, r5, r11, r14}\n"}},
      {"elf/unwind_arm.o", {"02 Section Headers", "06 .ARM.extab", "lsda.human_readable"},
       {"LSDA 0x8 function=0x30\n", "          3: 0x34               0x0                typeinfo for Error\n"}},
      {"macho/unwind_arm64.o", {"02 Segments", "1 __TEXT", "1 __gcc_except_tab", "lsda.human_readable"},
       {"LSDA 0x100 function=0x34\n", "          3: 0x12c              0x100*             typeinfo for Error\n"}},
      {"macho/unwind_x86_64.o", {"02 Segments", "1 __TEXT", "1 __gcc_except_tab", "lsda.human_readable"},
       {"          3: 0x128              0x12c*             typeinfo for Error\n",
        "          1: 0x130              0x0                ... (catch all)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::vector<uint8_t> bytes = testing::read_fixture(c.fixture);
    const std::string text = testing::contents_of(testing::child_at(plan_bytes(bytes, c.fixture), c.path));
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

}  // namespace
}  // namespace tessel
