// The names an object file links by: the symbols it defines, the symbols it takes from
// elsewhere and the dynamic libraries it needs; and what it is built from. They make the
// index across the files of an archive or a directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/text.hpp"

namespace tessel {

struct LinkNames {
  // Global and weak symbols with a definition in the file.
  std::vector<std::string> defined;
  // Undefined (imported) symbols.
  std::vector<std::string> imported;
  // ELF DT_NEEDED names; Mach-O dylibs of LC_LOAD_DYLIB and its weak, lazy, upward and
  // re-export kinds.
  std::vector<std::string> needed;
  // What the file is built from, for the same index: modules and packages as
  // "name@version" (Go modules, Rust packages), the producers its provenance names
  // (compilers, linkers, tools, the Go version), and the distribution packages of its
  // packaging metadata notes as "name@version".
  std::vector<std::string> modules;
  std::vector<std::string> producers;
  std::vector<std::string> packages;
};

// Adds a name read from the file, when there is one, as its longest valid UTF-8 prefix.
inline void add_link_name(std::vector<std::string>& names, std::optional<Bytes> name) {
  if (name && !name->empty()) names.push_back(utf8_prefix(*name));
}

}  // namespace tessel
