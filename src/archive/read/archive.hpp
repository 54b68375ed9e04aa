// `ar` archives: System V/GNU (with the `/` and `/SYM64/` symbol indexes and the `//`
// long-name table), BSD and Darwin (`#1/<len>` names, `__.SYMDEF` indexes in 32 and 64
// bits) and thin archives, whose members live in files of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

enum class ArchiveFlavor { Gnu, Bsd, Thin };

// One member as its 60-byte header describes it.
struct ArchiveMember {
  // Offset of the member's header in the archive.
  uint64_t header_offset = 0;
  // The name the header gives: the long name when the header points at one, without
  // the terminating "/"; for a thin archive, the member's path beside the archive.
  std::string name;
  std::string date;
  std::string uid;
  std::string gid;
  std::string mode;
  // The size field: of the data in the archive, or of the outside file for a thin member.
  uint64_t size = 0;
  // The member's bytes (after a BSD name); empty for a thin member.
  Bytes data;
};

// One symbol of an archive's symbol index and the header offset of the member that
// defines it.
struct ArchiveSymbol {
  std::string name;
  uint64_t member_offset = 0;
};

struct ArchiveIndex {
  // The name of the index member: "/", "/SYM64/", "__.SYMDEF", "__.SYMDEF SORTED", ...
  std::string kind;
  std::vector<ArchiveSymbol> symbols;
};

struct ParsedArchive {
  ArchiveFlavor flavor = ArchiveFlavor::Gnu;
  std::optional<ArchiveIndex> index;
  std::vector<ArchiveMember> members;
  // What could not be read, each with the archive offset it was met at; the members
  // before a damaged header are still listed.
  std::vector<Error> problems;
};

// True when `data` starts with an archive's magic.
bool is_archive(Bytes data);
// Walks the members of an archive; damage becomes `problems`, never a failure.
ParsedArchive parse_archive(Bytes data);

std::string_view archive_flavor_name(ArchiveFlavor flavor);

}  // namespace tessel
