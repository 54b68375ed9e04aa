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

// The line of the instruction at the start of `code`, loaded at `address`. Bytes that do
// not decode make a ".byte" line of the engine's; when too few are left even for that,
// nothing. The line's text stays valid until the engine decodes again.
Result<std::optional<ListingLine>> decode(ThreadEngine& engine, Bytes code, uint64_t address);

}  // namespace tessel
