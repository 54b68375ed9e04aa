// Decoding of the dynamic section (SHT_DYNAMIC) and of the symbol version sections
// (SHT_GNU_versym, SHT_GNU_verneed, SHT_GNU_verdef). Records are read one at a time
// from the section's bytes, so a text can stream them; what makes a whole section
// unreadable is reported as a message instead of records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "base/byte_reader.hpp"
#include "base/error.hpp"
#include "elf/read/dynamic_constants.hpp"
#include "elf/read/view.hpp"

namespace tessel {

// The string table a section's sh_link names; an error when the link is out of range,
// names a section that is not SHT_STRTAB or one outside the file.
Result<StringTable> linked_string_table(const ElfView& elf, const ElfSectionHeader& section);

// ---- Dynamic section ----

struct ElfDynamicEntry {
  uint64_t tag = 0;
  uint64_t value = 0;
};

struct ElfDynamicTable {
  bool is64 = false;
  // e_machine, which names the tags of the processor range.
  uint16_t machine = 0;
  ByteReader bytes;
  // The strings of NEEDED, SONAME and the other string tags; absent, with the reason
  // in `strings_problem`, when the link is unusable.
  std::optional<StringTable> strings;
  std::string strings_problem;
};

uint64_t dynamic_entry_size(bool is64);
// The section's entries, or why none can be read (bytes outside the file, a wrong sh_entsize).
Result<ElfDynamicTable> dynamic_table(const ElfView& elf, const ElfSectionHeader& section);
// The entries of a PT_DYNAMIC segment, for a file whose section table is absent or
// damaged. The strings are the DT_STRSZ bytes at DT_STRTAB, an address found in the file
// part of a PT_LOAD segment; without them `strings_problem` says why. An error when the
// segment lies outside the file.
Result<ElfDynamicTable> dynamic_segment_table(const ElfView& elf, const ElfProgramHeader& segment);
// Whole entries the section has room for.
uint64_t dynamic_capacity(const ElfDynamicTable& table);
ElfDynamicEntry dynamic_entry(const ElfDynamicTable& table, uint64_t index);
// The entries shown: up to and including the first DT_NULL, else all of them.
uint64_t dynamic_shown_count(const ElfDynamicTable& table);

// ---- Symbol versions ----

struct ElfVerneed {
  uint16_t version = 0;
  uint16_t count = 0;
  uint32_t file = 0;
  uint32_t aux = 0;
  uint32_t next = 0;
};

struct ElfVernaux {
  uint32_t hash = 0;
  uint16_t flags = 0;
  uint16_t other = 0;
  uint32_t name = 0;
  uint32_t next = 0;
};

struct ElfVerdef {
  uint16_t version = 0;
  uint16_t flags = 0;
  uint16_t index = 0;
  uint16_t count = 0;
  uint32_t hash = 0;
  uint32_t aux = 0;
  uint32_t next = 0;
};

struct ElfVerdaux {
  uint32_t name = 0;
  uint32_t next = 0;
};

// A problem met on a chain: one that ends the walk, or a count the chain does not match.
struct VersionChainError {
  std::string message;
};

using VersionRecord = std::variant<ElfVerneed, ElfVernaux, ElfVerdef, ElfVerdaux, VersionChainError>;
// A record and its offset in the section.
using VersionVisitor = std::function<void(uint64_t offset, const VersionRecord& record)>;

struct ElfVersionSection {
  bool is64 = false;
  ByteReader bytes;
  // The number of files (definitions) the section's sh_info gives; absent when unknown.
  std::optional<uint64_t> count;
  std::optional<StringTable> strings;
  std::string strings_problem;
};

// The section's records, or why none can be read (bytes outside the file).
Result<ElfVersionSection> version_section(const ElfView& elf, const ElfSectionHeader& section);

// Walks the verneed (verdef) chains from offset 0: each file (definition) followed by
// its auxiliary entries. The chains are followed until a next offset of 0, whatever the
// counts say (a vn_cnt of 0 alone reads no auxiliary entries); a count that the chain
// does not match (vn_cnt, vd_cnt, the section's sh_info) is a VersionChainError after
// the chain's last record, and the walk goes on. An offset that leaves the section,
// lands inside the record it leaves or goes back (a 32-bit file's offsets wrap around
// its address space) ends the walk with a VersionChainError, as does a walk of more
// records than the section has room for.
void walk_verneed(const ElfVersionSection& section, const VersionVisitor& visit);
void walk_verdef(const ElfVersionSection& section, const VersionVisitor& visit);

// A versym section: one 16-bit version index per symbol of the dynamic symbol table
// its sh_link names.
struct ElfVersymTable {
  ByteReader bytes;
  // The dynamic symbol table and the names of its symbols.
  const ElfSymbolTable* symbols = nullptr;
};

// The version names of a file by index: the first name of each definition of its first
// SHT_GNU_verdef section and each needed version of its first SHT_GNU_verneed section.
// A definition wins over a needed version of the same index.
using VersionNames = std::unordered_map<uint16_t, std::string>;
VersionNames version_names(const ElfView& elf);

Result<ElfVersymTable> versym_table(const ElfView& elf, const ElfSectionHeader& section);
uint64_t versym_count(const ElfVersymTable& table);
uint16_t versym_entry(const ElfVersymTable& table, uint64_t index);

}  // namespace tessel
