// The lines of a listing's bytes, one at a time: instructions of the piece's arch, or
// data lines in data ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "disasm/capstone_engine.hpp"
#include "disasm/disasm.hpp"
#include "disasm/line_text.hpp"
#include "disasm/llvm_engine.hpp"

namespace tessel {

// Decodes the listing's bytes with the thread's engines. Bytes that do not decode are
// skipped as data, so every byte is covered. Data ranges are cut into data lines
// instead. In a listing with ranges, code that starts off its instructions' alignment
// (the padding behind a data range) lists the bytes up to the aligned address as
// ".byte" first.
class LineDecoder {
 public:
  LineDecoder(const DisasmEngine& engine, uint64_t start, Bytes bytes, bool aligns)
      : engine_(engine), start_(start), bytes_(bytes), aligns_(aligns) {}
  // The line's operands may point into the decoder.
  LineDecoder(const LineDecoder&) = delete;
  LineDecoder& operator=(const LineDecoder&) = delete;

  // Reads the bytes from here on as instructions of `mode`, or as data when it is empty.
  void use(std::optional<DisasmArch> mode);
  std::optional<DisasmArch> mode() const { return mode_; }

  // Decodes the line at `address` of a piece that ends at `end` and returns the address
  // after it, or nothing once the engine failed (see outcome()).
  std::optional<uint64_t> step(uint64_t address, uint64_t end);
  // The line the last step decoded.
  const ListingLine& line() const { return line_; }
  // Success, or the engine's failure once it failed.
  Result<> outcome() const {
    if (error_) return *error_;
    return {};
  }

 private:
  Bytes bytes_between(uint64_t from, uint64_t to) const { return bytes_.subspan(from - start_, to - from); }

  DisasmEngine engine_;
  uint64_t start_;
  Bytes bytes_;
  bool aligns_;
  std::optional<DisasmArch> mode_;
  // The engine of the mode: LLVM's for the archs it decodes, else capstone's.
  ThreadEngine* thread_engine_ = nullptr;
  LlvmThreadEngine* llvm_engine_ = nullptr;
  ListingLine line_{};
  std::string operands_;
  std::optional<Error> error_;
};

}  // namespace tessel
