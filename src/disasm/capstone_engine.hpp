// The disassembler behind the listings. Each thread decodes with engines of its own, one
// per arch and code byte order, opened the first time the thread needs it.
#pragma once

#include <optional>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "disasm/disasm.hpp"
#include "disasm/line_text.hpp"

namespace tessel {

// An open engine and the one instruction record it decodes into, owned by its thread.
class ThreadEngine;

// The calling thread's engine for `arch` code in the given byte order; the error when
// it cannot be set up.
Result<ThreadEngine*> thread_engine(DisasmArch arch, bool big_endian_code);

// Decodes the instruction at the start of `code`, loaded at `address`, into `line`,
// whose text stays valid until the engine decodes again. Bytes that do not decode make
// a ".byte" line of the engine's. False when no line was made: see decode_failure().
bool decode(ThreadEngine& engine, Bytes code, uint64_t address, ListingLine& line);

// Why the last decode made no line: the engine's failure at `address`, or nothing when
// too few bytes were left even for a ".byte" line.
std::optional<Error> decode_failure(const ThreadEngine& engine, uint64_t address);

}  // namespace tessel
