// LLVM's disassembler behind the listings of the CPUs capstone does not decode right.
// Each thread decodes with engines of its own, one per configuration (arch, code byte
// order, CPU and ISA string), set up the first time the thread needs it.
#pragma once

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "disasm/disasm.hpp"
#include "disasm/line_text.hpp"

namespace tessel {

// An engine set up for one configuration, owned by its thread.
class LlvmThreadEngine;

// The calling thread's engine for `arch` code of `engine`'s configuration, with nothing
// kept from what it decoded before; the error when LLVM cannot be set up for it.
Result<LlvmThreadEngine*> llvm_thread_engine(const DisasmEngine& engine, DisasmArch arch);

// Decodes the instruction at the start of `code` (not empty), loaded at `address`, into
// `line`, whose text stays valid until the engine decodes again. Bytes that do not
// decode make a ".byte" line as long as the engine steps over.
void decode(LlvmThreadEngine& engine, Bytes code, uint64_t address, ListingLine& line);

}  // namespace tessel
