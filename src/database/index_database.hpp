// `tessel index DIR -o FILE.sqlite`: the index of every object file below a directory
// in one SQLite database, brought up to date by re-reading only the files whose size or
// modification time changed.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace tessel {

// What one run did.
struct IndexRun {
  // Regular files below the directory, each once.
  uint64_t files = 0;
  // Files read because they are new or their size or modification time changed.
  uint64_t read = 0;
  // Files read before and unchanged since.
  uint64_t unchanged = 0;
  // Files the database held that are gone.
  uint64_t removed = 0;
};

// The tables, as `sqlite3 FILE .schema` shows them. `files` holds every regular file
// (path relative to the directory, size, modification time in nanoseconds, its kind or
// NULL when it is not an object file); each names table holds (file, member, name) rows,
// `member` the archive member's name or '' for the file itself (a universal file's
// slices as "[00 X86_64]", a member's "name[00 X86_64]"); `hardening` holds a row per
// field of each object's hardening report, `sizes` a row of each object's totals.
inline constexpr const char* INDEX_SCHEMA =
    "CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, "
    "mtime_ns INTEGER NOT NULL, kind TEXT);\n"
    "CREATE TABLE IF NOT EXISTS symbols(file INTEGER NOT NULL, member TEXT NOT NULL, name TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS imports(file INTEGER NOT NULL, member TEXT NOT NULL, name TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS needs(file INTEGER NOT NULL, member TEXT NOT NULL, name TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS modules(file INTEGER NOT NULL, member TEXT NOT NULL, name TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS producers(file INTEGER NOT NULL, member TEXT NOT NULL, name TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS packages(file INTEGER NOT NULL, member TEXT NOT NULL, name TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS hardening(file INTEGER NOT NULL, member TEXT NOT NULL, name TEXT NOT NULL, "
    "value TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS sizes(file INTEGER NOT NULL, member TEXT NOT NULL, file_size INTEGER NOT NULL, "
    "code INTEGER NOT NULL, data INTEGER NOT NULL, debug INTEGER NOT NULL, symbols INTEGER NOT NULL);\n";

// Indexes `directory` (links are not followed) into the database at `database`, made
// when missing. An error when the directory cannot be walked or the database cannot be
// opened or written; files that cannot be read are left out of it.
Result<IndexRun> index_directory_into(const std::string& directory, const std::string& database);

}  // namespace tessel
