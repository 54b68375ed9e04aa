/*
 * Brings a SQLite index of the regular files below a directory up to date. `index_directory_into`
 * opens the database, creates the tables it lacks and begins one transaction; `Indexer::prepare`
 * loads the files recorded by earlier runs; the walk passes the files it meets to `Indexer::add`;
 * and `remove_unseen` deletes the others before the commit. A file whose recorded size and
 * modification time still match is skipped; otherwise its old rows go and new ones are written.
 * `Database` owns the connection, and the `Indexer` owns the prepared statements made on it.
 */
#include "database/index_database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/file_io.hpp"
#include "input/private_input.hpp"
#include "input/scratch_file.hpp"
#include "planner/file_kind.hpp"
#include "planner/link_index.hpp"
#include "planner/planner.hpp"
#include "summary/read/size_totals.hpp"
#include "summary/text/hardening_text.hpp"

namespace tessel {
namespace {

namespace fs = std::filesystem;

// The names tables, each with the member of LinkNames it holds.
struct NamesTable {
  const char* name;
  std::vector<std::string> LinkNames::*names;
};
// The position in this array ties a table to its statements: `insert_names_[i]` and
// `delete_names_[i]` belong to `NAMES_TABLES[i]`. A table added here also needs its CREATE TABLE
// in `INDEX_SCHEMA`, or creating its indexes fails.
constexpr std::array<NamesTable, 6> NAMES_TABLES = {{{"symbols", &LinkNames::defined},
                                                     {"imports", &LinkNames::imported},
                                                     {"needs", &LinkNames::needed},
                                                     {"modules", &LinkNames::modules},
                                                     {"producers", &LinkNames::producers},
                                                     {"packages", &LinkNames::packages}}};

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

class Database {
 public:
  static Result<Database> open(const std::string& path) {
    // SQLite usually hands out a handle even when opening fails. It is wrapped before the status
    // is checked, so that it gets closed and its message can still be read.
    sqlite3* handle = nullptr;
    const int status = sqlite3_open(path.c_str(), &handle);
    Database db(handle);
    if (status != SQLITE_OK) return db.error("cannot open " + path);
    return db;
  }

  // SQLite keeps the message of the latest call on the connection, so this has to follow the
  // failing call directly.
  Error error(const std::string& what) const {
    return failure(what + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
  }

  Result<> run(const std::string& sql) {
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return error("SQL");
    return {};
  }

  Result<Statement> prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return error("SQL");
    return Statement(statement);
  }

  // Runs a prepared statement to its end and resets it for the next bindings.
  Result<> step(sqlite3_stmt* statement) {
    // One step is enough for statements that return no rows, which run to completion in it. The
    // bindings are cleared afterwards, so each row has to bind its values anew, and a parameter
    // left unbound is NULL.
    const int status = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (status != SQLITE_DONE && status != SQLITE_ROW) return error("SQL");
    return {};
  }

  int64_t last_id() const { return sqlite3_last_insert_rowid(db_.get()); }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, DatabaseCloser> db_;
};

// `index` counts from 1. `SQLITE_TRANSIENT` makes SQLite copy the text, so `text` may go away
// before the statement runs.
void bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

struct KnownFile {
  int64_t id;
  int64_t size;
  int64_t mtime_ns;
  bool seen = false;
};

// Peeks at up to 4096 bytes, so that other files are not copied whole. `O_NONBLOCK` keeps the open
// from hanging should the path have become a pipe since the walk looked at it. A file that is
// empty or cannot be opened counts as no object.
bool looks_like_an_object(const std::string& path) {
  std::array<uint8_t, 4096> head{};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return false;
  const ssize_t size = ::pread(fd.get(), head.data(), head.size(), 0);
  return size > 0 && detect_kind(Bytes(head.data(), static_cast<size_t>(size))).ok();
}

// One integer for both parts: 12 s and 5 ns give 12000000005.
int64_t mtime_ns(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

class Indexer {
 public:
  explicit Indexer(Database& db) : db_(db) {}

  // The tables have to exist already, since SQLite compiles a statement against the schema.
  Result<> prepare() {
    Result<Statement> select = db_.prepare("SELECT id, path, size, mtime_ns FROM files");
    if (!select.ok()) return select.error();
    while (sqlite3_step(select->get()) == SQLITE_ROW) {
      const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(select->get(), 1));
      known_.emplace(path ? path : "", KnownFile{sqlite3_column_int64(select->get(), 0),
                                                 sqlite3_column_int64(select->get(), 2),
                                                 sqlite3_column_int64(select->get(), 3)});
    }
    Result<Statement> insert_file = db_.prepare("INSERT INTO files(path, size, mtime_ns, kind) VALUES (?, ?, ?, ?)");
    Result<Statement> delete_file = db_.prepare("DELETE FROM files WHERE id = ?");
    if (!insert_file.ok()) return insert_file.error();
    if (!delete_file.ok()) return delete_file.error();
    insert_file_ = std::move(*insert_file);
    delete_file_ = std::move(*delete_file);
    for (auto [statement, sql] : {std::pair{&insert_hardening_, "INSERT INTO hardening(file, member, name, value) "
                                                                 "VALUES (?, ?, ?, ?)"},
                                  std::pair{&insert_sizes_, "INSERT INTO sizes(file, member, file_size, code, data, "
                                                            "debug, symbols) VALUES (?, ?, ?, ?, ?, ?, ?)"},
                                  std::pair{&delete_hardening_, "DELETE FROM hardening WHERE file = ?"},
                                  std::pair{&delete_sizes_, "DELETE FROM sizes WHERE file = ?"}}) {
      Result<Statement> prepared = db_.prepare(sql);
      if (!prepared.ok()) return prepared.error();
      *statement = std::move(*prepared);
    }
    for (size_t i = 0; i < NAMES_TABLES.size(); ++i) {
      Result<Statement> insert =
          db_.prepare("INSERT INTO " + std::string(NAMES_TABLES[i].name) + "(file, member, name) VALUES (?, ?, ?)");
      Result<Statement> remove = db_.prepare("DELETE FROM " + std::string(NAMES_TABLES[i].name) + " WHERE file = ?");
      if (!insert.ok()) return insert.error();
      if (!remove.ok()) return remove.error();
      insert_names_[i] = std::move(*insert);
      delete_names_[i] = std::move(*remove);
    }
    return {};
  }

  Result<> add(const std::string& relative, const std::string& path, const struct stat& info, IndexRun& run) {
    ++run.files;
    auto known = known_.find(relative);
    if (known != known_.end()) {
      known->second.seen = true;
      if (known->second.size == info.st_size && known->second.mtime_ns == mtime_ns(info)) {
        ++run.unchanged;
        return {};
      }
      // The old rows go first because `files.path` is UNIQUE: inserting the path again beside them
      // would fail.
      Result<> removed = remove(known->second.id);
      if (!removed.ok()) return removed;
    }
    ++run.read;
    return read_file(relative, path, info);
  }

  // Removes the files the walk did not meet.
  Result<> remove_unseen(IndexRun& run) {
    for (const auto& [path, file] : known_) {
      if (file.seen) continue;
      Result<> removed = remove(file.id);
      if (!removed.ok()) return removed;
      ++run.removed;
    }
    return {};
  }

 private:
  // The schema has no foreign keys that would cascade, so each table is cleared of the file's rows
  // by hand. SQLite may give a deleted id to a later file, and rows left behind would then appear
  // to be that file's.
  Result<> remove(int64_t id) {
    std::vector<sqlite3_stmt*> deletes = {delete_hardening_.get(), delete_sizes_.get()};
    for (Statement& statement : delete_names_) deletes.push_back(statement.get());
    for (sqlite3_stmt* statement : deletes) {
      sqlite3_bind_int64(statement, 1, id);
      Result<> done = db_.step(statement);
      if (!done.ok()) return done;
    }
    sqlite3_bind_int64(delete_file_.get(), 1, id);
    return db_.step(delete_file_.get());
  }

  Result<> read_file(const std::string& relative, const std::string& path, const struct stat& info) {
    // Only a file whose first bytes look like an object file is copied and read whole.
    std::optional<PrivateInput> input;
    std::optional<FileKind> kind;
    if (looks_like_an_object(path)) {
      Result<PrivateInput> copied = copy_input(path, scratch_);
      if (copied.ok()) {
        Result<FileKind> detected = detect_kind(copied->file->bytes());
        if (detected.ok()) kind = *detected;
        input = std::move(*copied);
      }
    }
    bind_text(insert_file_.get(), 1, relative);
    // Size and time were taken before the copy, so if either changes meanwhile, the next run finds
    // a mismatch and reads the file again.
    sqlite3_bind_int64(insert_file_.get(), 2, info.st_size);
    sqlite3_bind_int64(insert_file_.get(), 3, mtime_ns(info));
    // Without a kind the parameter stays unbound and the column is NULL; such a file gets no rows
    // in the other tables.
    if (kind) bind_text(insert_file_.get(), 4, file_kind_name(*kind));
    Result<> inserted = db_.step(insert_file_.get());
    if (!inserted.ok() || !kind) return inserted;
    // Taken before the inserts below, each of which moves SQLite's last row id on.
    const int64_t id = db_.last_id();
    Result<> status;
    visit_objects(relative, input->file->bytes(), [&](const std::string& object, Bytes data) {
      // The callback returns nothing that could end the visit, so after a failure the remaining
      // objects are passed over and the first error is kept.
      if (!status.ok()) return;
      // visit_objects names a member "path(member)".
      const std::string member =
          object.size() > relative.size() + 1 ? object.substr(relative.size() + 1, object.size() - relative.size() - 2) : "";
      // For `lib/a.a` and the object `lib/a.a(x.o)` of 12 characters, `substr(8, 3)` leaves `x.o`.
      // An object named by the path alone gives an empty member.
      status = insert_names(id, member, link_names(data));
      // Each thin file (a universal file's slices each) has its report and totals.
      visit_decoded_files(member, data, [&](const std::string& decoded, DecodedFile file) {
        if (status.ok()) status = insert_summary(id, decoded, file);
      });
    });
    return status;
  }

  Result<> insert_summary(int64_t id, const std::string& member, DecodedFile file) {
    for (const HardeningField& field : hardening_fields(file)) {
      sqlite3_bind_int64(insert_hardening_.get(), 1, id);
      bind_text(insert_hardening_.get(), 2, member);
      bind_text(insert_hardening_.get(), 3, field.name);
      bind_text(insert_hardening_.get(), 4, field.value);
      Result<> done = db_.step(insert_hardening_.get());
      if (!done.ok()) return done;
    }
    const SizeTotals totals = size_totals(file);
    sqlite3_bind_int64(insert_sizes_.get(), 1, id);
    bind_text(insert_sizes_.get(), 2, member);
    int column = 3;
    // The order follows the column list of `insert_sizes_`, parameters 3 to 7. SQLite integers are
    // signed 64-bit, hence the cast.
    for (uint64_t value : {totals.file_size, totals.code, totals.data, totals.debug, totals.symbols}) {
      sqlite3_bind_int64(insert_sizes_.get(), column++, static_cast<int64_t>(value));
    }
    return db_.step(insert_sizes_.get());
  }

  Result<> insert_names(int64_t id, const std::string& member, const LinkNames& names) {
    for (size_t i = 0; i < NAMES_TABLES.size(); ++i) {
      sqlite3_stmt* statement = insert_names_[i].get();
      // The table's member pointer picks the list, so one loop serves all the names tables. An
      // empty list adds no rows.
      for (const std::string& name : names.*NAMES_TABLES[i].names) {
        sqlite3_bind_int64(statement, 1, id);
        bind_text(statement, 2, member);
        bind_text(statement, 3, name);
        Result<> done = db_.step(statement);
        if (!done.ok()) return done;
      }
    }
    return {};
  }

  Database& db_;
  std::string scratch_ = scratch_directory();
  std::unordered_map<std::string, KnownFile> known_;
  Statement insert_file_;
  Statement delete_file_;
  Statement insert_hardening_;
  Statement insert_sizes_;
  Statement delete_hardening_;
  Statement delete_sizes_;
  std::array<Statement, NAMES_TABLES.size()> insert_names_;
  std::array<Statement, NAMES_TABLES.size()> delete_names_;
};

std::string index_statements() {
  std::string sql = INDEX_SCHEMA;
  std::vector<std::string> named = {"hardening"};
  for (const NamesTable& table : NAMES_TABLES) named.emplace_back(table.name);
  for (const std::string& name : named) sql += "CREATE INDEX IF NOT EXISTS " + name + "_name ON " + name + "(name);\n";
  // `sizes` joins after the first loop because it has no `name` column: it gets the index
  // `sizes_file` and no `sizes_name`.
  named.emplace_back("sizes");
  for (const std::string& name : named) sql += "CREATE INDEX IF NOT EXISTS " + name + "_file ON " + name + "(file);\n";
  return sql;
}

}  // namespace

Result<IndexRun> index_directory_into(const std::string& directory, const std::string& database) {
  std::error_code error;
  if (!fs::is_directory(directory, error)) return failure("not a directory");
  Result<Database> db = Database::open(database);
  if (!db.ok()) return db.error();
  for (const std::string& sql : {std::string("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"),
                                 index_statements(), std::string("BEGIN")}) {
    Result<> done = db->run(sql);
    if (!done.ok()) return done.error();
  }
  // Declared after `db`, so it is destroyed first: `sqlite3_close` refuses to close a connection
  // that still has unfinalized statements.
  Indexer indexer(*db);
  Result<> prepared = indexer.prepare();
  if (!prepared.ok()) return prepared.error();
  // The database and SQLite's files beside it are not indexed when they lie inside.
  std::set<std::string> own_files;
  // Canonical paths are compared, so the database is recognized even when the two arguments spell
  // its place differently, say `./usr.sqlite` and `/tmp/usr.sqlite`.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    own_files.insert(fs::weakly_canonical(database + suffix, error).string());
  }
  IndexRun run;
  fs::recursive_directory_iterator walk(directory, fs::directory_options::skip_permission_denied, error);
  if (error) return failure("cannot read " + directory + ": " + error.message());
  for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (error) break;
    const fs::path& path = walk->path();
    struct stat info {};
    // `lstat` describes a link itself, so links fail the regular-file test and are not followed.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (own_files.contains(fs::weakly_canonical(path, error).string())) continue;
    Result<> added = indexer.add(path.lexically_relative(directory).string(), path.string(), info, run);
    if (!added.ok()) return added.error();
  }
  Result<> removed = indexer.remove_unseen(run);
  if (!removed.ok()) return removed.error();
  Result<> committed = db->run("COMMIT");
  if (!committed.ok()) return committed.error();
  return run;
}

}  // namespace tessel
