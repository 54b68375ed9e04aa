// Language-specific data areas (.gcc_except_table, Mach-O __gcc_except_tab): for each
// function with handlers, the call sites with their landing pads and the chain of
// actions each one takes, the type table those actions name and the throw lists of
// dynamic exception clauses. The layout is the one GCC's and LLVM's C++ personality routines read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "unwind/read/call_frames.hpp"

namespace tessel {

// Where an LSDA starts and the start of the function it belongs to, as an FDE or an
// unwind table gives them.
struct LsdaStart {
  uint64_t address = 0;
  uint64_t function_start = 0;
  bool operator==(const LsdaStart&) const = default;
  auto operator<=>(const LsdaStart&) const = default;
};

struct LsdaCallSite {
  uint64_t start = 0;        // address
  uint64_t length = 0;
  uint64_t landing_pad = 0;  // address; 0 when there is none
  uint64_t action = 0;       // 1 + the offset of the first action record; 0 for none
  uint64_t field_offset = 0; // of the call site in the section
};

struct LsdaAction {
  uint64_t offset = 0;  // in the action table
  int64_t type_filter = 0;
  int64_t next = 0;  // from the field of `next`, 0 ends the chain
};

// An entry of the type table: `filter` > 0 counts back from its base.
struct LsdaType {
  int64_t filter = 0;
  uint64_t field_address = 0;
  uint64_t value = 0;
  bool indirect = false;
  // All bytes of the field are zero: the catch-all, unless a relocation fills it in.
  bool zero_field = false;
};

// A throw list (a negative filter, from a dynamic exception clause): the type indices it
// allows.
struct LsdaThrowList {
  int64_t filter = 0;
  std::vector<uint64_t> types;
};

struct Lsda {
  LsdaStart start;
  uint8_t landing_pad_base_encoding = 0;
  uint64_t landing_pad_base = 0;
  uint8_t type_encoding = 0;
  std::optional<uint64_t> type_base;  // address
  uint8_t call_site_encoding = 0;
  uint64_t call_site_table_length = 0;
  std::vector<LsdaCallSite> call_sites;
  std::vector<LsdaAction> actions;  // in offset order, each once
  std::vector<LsdaType> types;      // filter 1, 2, ...
  std::vector<LsdaThrowList> throw_lists;
  std::optional<Error> error;       // where decoding stopped; what came before is kept
};

// The LSDAs that the FDEs of `frames` point at inside [address, address + size), each
// once, in address order.
std::vector<LsdaStart> lsda_starts(const FrameTable& frames, uint64_t address, uint64_t size);

// Decodes the LSDA at `start` inside `section` (which lies at `section_address`).
Lsda decode_lsda(ByteReader section, uint64_t section_address, LsdaStart start, uint8_t address_size);

}  // namespace tessel
