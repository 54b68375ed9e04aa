// The texts of the load-time data dyld reads: the rebase and bind tables as the fixups
// their opcodes yield, the export trie as the symbols it exports, and the files of
// LC_DYLD_CHAINED_FIXUPS. Each writes its header line, then one row per record and,
// when the decoding stopped, a last row with the error.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/sink.hpp"
#include "macho/read/chained_fixups.hpp"
#include "macho/read/dyld_info.hpp"

namespace tessel {

// The name a dylib ordinal stands for: a special ordinal's name, or the dylib's leaf;
// nothing for an ordinal that names no dylib of the image.
std::optional<std::string> dylib_ordinal_name(const DyldImage& image, int64_t ordinal);

// "error: <message> (file offset 0x…)", the offset only when known.
std::string dyld_error_row(const Error& error);

// A decoder run: it hands its records to the visitor and returns the problem that
// stopped it, if any. The tables are written row by row as the run yields them.
using FixupRun = std::function<std::optional<Error>(const FixupVisitor&)>;
using ExportRun = std::function<std::optional<Error>(const ExportVisitor&)>;

void write_rebase_table(const DyldImage& image, const FixupRun& run, Sink& sink);
// The bind, weak-bind and lazy-bind tables share their columns.
void write_bind_table(const DyldImage& image, BindTable table, const FixupRun& run, Sink& sink);
void write_export_table(const DyldImage& image, const ExportRun& run, Sink& sink);

// The fields of the chained fixups header; `symbolic` names the formats.
std::string chained_header_text(const ChainedFixupsHeader& header, bool symbolic);
void write_chained_imports(const DyldImage& image, const ChainedFixupsData& data, Sink& sink);
// The starts of each segment with chains; `symbolic` names pointer formats and special
// page starts.
void write_chained_starts(const DyldImage& image, const ChainedFixupsData& data, bool symbolic, Sink& sink);
// Walks the chains and writes every fixup.
void write_chained_fixups(const DyldImage& image, const ChainedFixupsData& data, Sink& sink);

}  // namespace tessel
