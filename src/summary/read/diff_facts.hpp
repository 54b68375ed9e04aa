// What `tessel diff` compares of two builds of a file, and the changes between them:
// section and symbol sizes by name, hardening verdicts and needed libraries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "summary/read/decoded_file.hpp"

namespace tessel {

struct DiffFacts {
  // Sizes by name; sections or symbols that share a name are added up.
  std::map<std::string, uint64_t> sections;
  std::map<std::string, uint64_t> symbols;
  // Verdicts by field name, as the hardening report gives them.
  std::map<std::string, std::string> hardening;
  std::set<std::string> needed;
};

// Sections (ELF: every named one but the null; Mach-O: "segment,section") and the
// defined symbols with a size (ELF: .symtab, else .dynsym; Mach-O: defined external
// and local symbols, sized up to the next symbol or the end of their section), and the
// needed libraries. The hardening verdicts are the caller's to add.
DiffFacts diff_facts(DecodedFile file);

struct SizeChange {
  std::string name;
  std::optional<uint64_t> old_size;  // nothing when added
  std::optional<uint64_t> new_size;  // nothing when removed
  int64_t delta() const {
    return static_cast<int64_t>(new_size.value_or(0)) - static_cast<int64_t>(old_size.value_or(0));
  }
};

// The names whose size differs or that are only on one side, largest change first.
std::vector<SizeChange> size_changes(const std::map<std::string, uint64_t>& old_sizes,
                                     const std::map<std::string, uint64_t>& new_sizes);

// bloat-o-meter's summary: how many were added, removed, grew and shrank, and the bytes
// up and down.
struct ChangeTotals {
  uint64_t added = 0;
  uint64_t removed = 0;
  uint64_t grown = 0;
  uint64_t shrunk = 0;
  int64_t up = 0;
  int64_t down = 0;
};
ChangeTotals change_totals(const std::vector<SizeChange>& changes);

}  // namespace tessel
