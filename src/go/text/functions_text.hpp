// The texts of the Go function table: its header and one row per function.
#pragma once

#include "base/sink.hpp"
#include "go/read/pclntab.hpp"

namespace tessel {

// The layout, magic, quantum, pointer size, counts, text start and offsets, one a line.
void append_go_pcln_header(Sink& sink, const GoPclnHeader& header);

// One row per function: entry and end (hex of the pointer's width), name, and the
// source file and line of the entry as `file:line` (`-` when unknown), names written
// as names in columns are; an error row where the table stops making sense.
void append_go_functions(Sink& sink, const GoFunctionTable& table);

}  // namespace tessel
