// The `index` directory of an archive or directory mount: which files define, import
// and need which names, across all of them.
#pragma once

#include <functional>
#include <string>

#include "base/byte_reader.hpp"
#include "tree/tree.hpp"

namespace tessel {

inline constexpr std::string_view INDEX_DIRECTORY_NAME = "index";

// Called with each object file's path (as the index shows it) and bytes; the bytes
// are valid only during the call.
using ObjectVisitor = std::function<void(const std::string& path, Bytes data)>;
// Visits every object file of a mount, one at a time.
using ObjectWalk = std::function<void(const ObjectVisitor& visit)>;

// Visits `data` as the object at `path`, or each member of it, as "path(member)", when
// it is an archive (thin members, whose bytes lie outside the archive, are not read).
void visit_objects(const std::string& path, Bytes data, const ObjectVisitor& visit);

// The `index` directory: files `imports`, `modules`, `needs`, `packages`, `producers`
// and `symbols`, each a sorted list of "name<TAB>path" lines produced when first read or
// written, walking the objects again; `symbols_demangled`, the lines of `symbols` whose
// names demangle, by the demangled names; `hardening` and `sizes`, a line per file.
Node index_directory(ObjectWalk walk);

}  // namespace tessel
