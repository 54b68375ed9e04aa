// The .eh_frame_hdr section: the address of .eh_frame and the binary-search table that
// maps each function's start to its FDE, each entry checked against the FDE it names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "unwind/read/call_frames.hpp"

namespace tessel {

struct EhFrameHdrEntry {
  uint64_t initial_location = 0;
  uint64_t fde_address = 0;
};

struct EhFrameHdr {
  uint8_t version = 0;
  uint8_t eh_frame_ptr_encoding = 0;
  uint8_t fde_count_encoding = 0;
  uint8_t table_encoding = 0;
  std::optional<uint64_t> eh_frame_ptr;
  std::optional<uint64_t> fde_count;
  std::vector<EhFrameHdrEntry> entries;
  // Why decoding stopped; what was read before is kept.
  std::optional<Error> error;
};

// `reader` holds the section, which lies at `address`.
EhFrameHdr decode_eh_frame_hdr(ByteReader reader, uint64_t address, uint8_t address_size);

// What the FDE a table entry names says of it.
enum class HdrEntryCheck { ok, unsorted, no_fde, other_start };

struct CheckedHdrEntry {
  HdrEntryCheck check = HdrEntryCheck::ok;
  std::optional<uint64_t> fde_offset;  // in .eh_frame, when the address lies in it
  std::optional<uint64_t> fde_start;   // the FDE's own pc begin, when one is there
};

// Checks each entry of `hdr` against `frames`, the decoded .eh_frame at `eh_frame_address`.
std::vector<CheckedHdrEntry> check_eh_frame_hdr(const EhFrameHdr& hdr, const FrameTable& frames,
                                                uint64_t eh_frame_address);

}  // namespace tessel
