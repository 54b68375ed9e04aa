#include "disasm/line_decoder.hpp"

#include <algorithm>

namespace tessel {
namespace {

// The address alignment of an arch's instructions.
uint64_t instruction_alignment(DisasmArch arch) {
  switch (arch) {
    case DisasmArch::X86_32:
    case DisasmArch::X86_64: return 1;
    case DisasmArch::Thumb:
    case DisasmArch::MicroMips:
    case DisasmArch::SystemZ:
    case DisasmArch::RiscV32:
    case DisasmArch::RiscV64:
    case DisasmArch::Msp430:
    case DisasmArch::Avr: return 2;
    case DisasmArch::Bpf: return 8;
    default: return 4;
  }
}

// The length of the data line at `address` in a data range ending at `end`: 4 at a
// 4-aligned address with a whole word left, else 2 at an even address with a halfword
// left, else 1. Lines started anywhere fall into step at the next aligned word.
uint64_t data_unit_size(uint64_t address, uint64_t end) {
  const uint64_t left = end - address;
  if (address % 4 == 0 && left >= 4) return 4;
  if (address % 2 == 0 && left >= 2) return 2;
  return 1;
}

}  // namespace

bool decodes_with_llvm(DisasmArch arch) {
  switch (arch) {
    case DisasmArch::X86_32:
    case DisasmArch::X86_64:
    case DisasmArch::Arm64: return false;
    default: return true;
  }
}

void LineDecoder::use(std::optional<DisasmArch> mode) {
  mode_ = mode;
  if (!mode) return;
  if (decodes_with_llvm(*mode)) {
    Result<LlvmThreadEngine*> engine = llvm_thread_engine(engine_, *mode);
    if (engine.ok()) {
      llvm_engine_ = *engine;
    } else {
      error_ = engine.error();
    }
    return;
  }
  Result<ThreadEngine*> engine = thread_engine(*mode, engine_.big_endian_code);
  if (engine.ok()) {
    thread_engine_ = *engine;
  } else {
    error_ = engine.error();
  }
}

std::optional<uint64_t> LineDecoder::step(uint64_t address, uint64_t end) {
  if (error_) return std::nullopt;
  if (!mode_) {
    const uint64_t next = address + data_unit_size(address, end);
    line_ = data_unit_line(address, bytes_between(address, next), engine_.big_endian_data, operands_);
    return next;
  }
  const uint64_t misaligned = aligns_ ? address % instruction_alignment(*mode_) : 0;
  if (misaligned != 0) {
    const uint64_t next = std::min(end, address + instruction_alignment(*mode_) - misaligned);
    line_ = byte_line(address, bytes_between(address, next), operands_);
    return next;
  }
  if (decodes_with_llvm(*mode_)) {
    decode(*llvm_engine_, bytes_between(address, end), address, line_);
    return address + line_.bytes.size();
  }
  if (decode(*thread_engine_, bytes_between(address, end), address, line_)) return address + line_.bytes.size();
  error_ = decode_failure(*thread_engine_, address);
  if (error_) return std::nullopt;
  // Too few bytes are left for the engine to step over.
  line_ = byte_line(address, bytes_between(address, end), operands_);
  return end;
}

}  // namespace tessel
