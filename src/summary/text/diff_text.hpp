// The report of `tessel diff`: per compared file, the section and symbol changes with
// bloat-o-meter's summary line, hardening verdicts that changed and needed libraries
// added or removed; or, with --tsv, one tab-separated row per change.
#pragma once

#include <string>

#include "base/sink.hpp"
#include "summary/read/diff_facts.hpp"

namespace tessel {

// Whether anything the report shows differs.
bool facts_differ(const DiffFacts& old_facts, const DiffFacts& new_facts);

// Writes nothing when the facts do not differ. `path` names the pair of files.
void append_diff(Sink& sink, const std::string& path, const DiffFacts& old_facts, const DiffFacts& new_facts);
// Rows "path  kind  name  old  new  delta", kind one of section, symbol, hardening,
// needed; "-" for a side without the entry, and no delta for hardening and needed.
void append_diff_rows(Sink& sink, const std::string& path, const DiffFacts& old_facts, const DiffFacts& new_facts);

// A file that is only on one side of two directories, or that only one side could read.
void append_lone_file(Sink& sink, const std::string& path, bool in_old, bool tsv);

}  // namespace tessel
