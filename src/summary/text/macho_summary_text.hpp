// The texts of a thin Mach-O file's summary: its section and segment tables.
#pragma once

#include "base/sink.hpp"
#include "macho/read/view.hpp"

namespace tessel {

// One row per section in load-command order: index, segment, section, type, address,
// offset (hex), size (decimal), alignment and attributes.
void append_macho_sections(Sink& sink, const MachoView& macho);
// One row per segment command: its ranges, protections and the sections it holds.
void append_macho_segments(Sink& sink, const MachoView& macho);

}  // namespace tessel
