// The function table of the Go runtime (`.gopclntab`, Mach-O `__gopclntab`): every
// function's entry and end, name, and the source file and line of its entry. Four
// layouts, told apart by the magic: Go 1.2 (0xfffffffb), 1.16 (0xfffffffa), 1.18
// (0xfffffff0) and 1.20 (0xfffffff1, also used by every later version so far).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

enum class GoPclnLayout { Go12, Go116, Go118, Go120 };

struct GoPclnHeader {
  GoPclnLayout layout = GoPclnLayout::Go12;
  uint32_t magic = 0;
  bool big_endian = false;
  // The unit of program counters in the tables (1 on x86, 4 on ARM, ...).
  uint8_t quantum = 0;
  uint8_t pointer_size = 0;
  uint64_t function_count = 0;
  uint64_t file_count = 0;
  // Go 1.18 and later: the address that function entries count from.
  uint64_t text_start = 0;
  // Offsets in the table of its parts (Go 1.16 and later; Go 1.2 keeps only the
  // function table, right after the header, and the file table).
  uint64_t names = 0;
  uint64_t compilation_units = 0;
  uint64_t files = 0;
  uint64_t pc_values = 0;
  uint64_t functions = 0;
};

struct GoFunction {
  uint64_t entry = 0;
  uint64_t end = 0;
  Bytes name;
  // The source file and line of the entry; nothing when the table has none.
  std::optional<Bytes> file;
  std::optional<int64_t> line;
};

// The layout of a magic, in either byte order; nothing for other numbers.
std::optional<GoPclnLayout> go_pcln_layout(uint32_t magic);
std::string_view go_pcln_layout_name(GoPclnLayout layout);

class GoFunctionTable {
 public:
  // The table of `section`, whose function entries count from `text_address` (the
  // address of the text section) where the header leaves it zero, as position-independent
  // programs do before relocation. An error when the header or the function index does
  // not fit in the section.
  static Result<GoFunctionTable> parse(Bytes section, uint64_t text_address);

  const GoPclnHeader& header() const { return header_; }
  uint64_t size() const { return header_.function_count; }
  // The function at `index` (below size()), or the error where the table stops making sense.
  Result<GoFunction> function(uint64_t index) const;

 private:
  GoFunctionTable(ByteReader table, GoPclnHeader header) : table_(table), header_(header) {}

  uint64_t word(uint64_t offset) const;
  // The first value of the pc-value table at `offset` (from the tables' start), which
  // holds at the function's entry.
  std::optional<int64_t> entry_value(uint64_t offset) const;
  std::optional<Bytes> file_name(uint64_t number, uint64_t compilation_unit) const;

  ByteReader table_;
  GoPclnHeader header_;
};

}  // namespace tessel
