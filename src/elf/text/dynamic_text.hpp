// Texts of the dynamic section and of the symbol version sections. `human` selects the
// symbolic form; the raw form shows the same rows as numbers. Rows are joined by line
// feeds, without one after the last. A problem met in the input becomes a row starting
// with "error: " (after the offset in the version texts), and nothing is read past it;
// a section that cannot be read at all is that one row.
// The values without a name that a text shows are recorded separately, while planning.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/sink.hpp"
#include "base/unsupported_items.hpp"
#include "elf/read/dynamic.hpp"

namespace tessel {

// The name of a d_tag; tags of the processor range are named by `machine` (e_machine).
std::optional<std::string_view> dynamic_tag_name(uint16_t machine, uint64_t tag);

// `table` is a dynamic section, or why it cannot be read.
void append_dynamic_text(Sink& sink, const Result<ElfDynamicTable>& table, bool human);
void record_dynamic_unsupported(const ElfDynamicTable& table, UnsupportedItems& unsupported);

void append_versym_text(Sink& sink, const Result<ElfVersymTable>& table, const VersionNames& names, bool human);

// `section` is an SHT_GNU_verneed or SHT_GNU_verdef section, walked by `walk`.
using VersionWalk = void (*)(const ElfVersionSection&, const VersionVisitor&);
void append_version_text(Sink& sink, const Result<ElfVersionSection>& section, VersionWalk walk, bool human);
void record_version_unsupported(const ElfVersionSection& section, VersionWalk walk, UnsupportedItems& unsupported);

}  // namespace tessel
