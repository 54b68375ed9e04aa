// The ARM exception index (.ARM.exidx) and its table (.ARM.extab), as the Exception
// Handling ABI for the Arm Architecture lays them out: for each function, that it cannot
// be unwound, or the unwind instructions of a compact model (inline or in the table), or
// a personality routine with its instructions and language data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"

namespace tessel {

// One unwind instruction, its bytes and what it does.
struct ArmUnwindOp {
  enum class Kind {
    vsp_add,        // vsp += value
    vsp_sub,        // vsp -= value
    refuse,         // refuse to unwind
    pop_core,       // pop the core registers of `mask` (bit n: rn)
    vsp_from_reg,   // vsp = r`first`
    finish,
    pop_vfp,        // pop D`first`..D`first + count - 1`
    pop_wmmx,       // pop wR`first`..wR`first + count - 1`
    pop_wcgr,       // pop the wCGR registers of `mask`
    spare,          // a spare or reserved encoding
    truncated,      // the instruction runs past the end of the instructions
  };
  Kind kind = Kind::spare;
  std::vector<uint8_t> bytes;
  uint64_t value = 0;
  uint32_t mask = 0;
  uint32_t first = 0;
  uint32_t count = 0;
};

// Splits the unwind instruction bytes into instructions, in order.
std::vector<ArmUnwindOp> arm_unwind_ops(const std::vector<uint8_t>& bytes);

struct ArmExidxEntry {
  enum class Kind { cant_unwind, inline_compact, table_compact, table_generic };
  uint64_t offset = 0;  // in .ARM.exidx
  uint64_t function = 0;
  uint32_t word = 0;  // the second word as read
  Kind kind = Kind::cant_unwind;
  std::optional<uint64_t> table_address;  // the .ARM.extab entry
  uint8_t personality_index = 0;          // compact models: 0 (Su16), 1 (Lu16), 2 (Lu32)
  std::optional<uint64_t> personality;    // a generic model's routine
  std::optional<uint64_t> lsda;           // what follows a generic model's instructions
  std::vector<uint8_t> instructions;
  std::optional<std::string> error;       // why the entry's unwind data cannot be read
};

struct ArmExidxTable {
  std::vector<ArmExidxEntry> entries;
  std::optional<std::string> error;  // bytes after the last whole entry
};

// `index` holds .ARM.exidx at `index_address`; `table` holds the .ARM.extab at
// `table_address` its entries point into (an empty reader when there is none).
ArmExidxTable decode_arm_exidx(ByteReader index, uint64_t index_address, ByteReader table, uint64_t table_address);

}  // namespace tessel
