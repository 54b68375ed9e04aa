// The names an object file links by: the symbols it defines, the symbols it takes from
// elsewhere and the dynamic libraries it needs. They make the index across the files of
// an archive or a directory.
#pragma once

#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "reader/object_reader.hpp"

namespace tessel {

struct LinkNames {
  // Global and weak symbols with a definition in the file.
  std::vector<std::string> defined;
  // Undefined (imported) symbols.
  std::vector<std::string> imported;
  // ELF DT_NEEDED names; Mach-O dylibs of LC_LOAD_DYLIB and its weak, lazy, upward and
  // re-export kinds.
  std::vector<std::string> needed;
};

// The names of an ELF, Mach-O or universal file (every slice); nothing for other bytes.
// ELF files are read through .dynsym when they have one, else through .symtab.
LinkNames link_names(Bytes data);

}  // namespace tessel
