// `tessel index DIR -o FILE.sqlite`: the rows of a directory of fixtures, queried as a
// user would, and the runs after it that read only what changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/index_database.hpp"
#include "test_support.hpp"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::fixture_path;
using testing::run_tessel;
using testing::ScratchDir;

// The rows of `query`, each its columns joined by tabs.
std::vector<std::string> rows_of(const std::string& database, const std::string& query) {
  // Opened read-only, so a query cannot create a missing database or change the one under test.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::string> rows;
  // A query that failed to prepare leaves the statement null. The EXPECT above does not stop the
  // function, so the loop checks for it and no rows are returned.
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      // SQLite returns a null pointer for an SQL NULL, which becomes the word "NULL", while an
      // empty string stays an empty column. The text belongs to the statement and lasts only until
      // the next step, so it is copied into the row at once.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      row += (i ? "\t" : "") + std::string(text ? text : "NULL");
    }
    rows.push_back(row);
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one. Finalizing a null statement does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// A scratch directory with seven regular files and one symbolic link, made anew for each test.
// `dir` must stay the first member: the other two are built from its path, and members are
// initialized in the order of their declaration.
struct IndexedDirectory {
  ScratchDir dir;
  std::string input = dir.path() + "/in";
  std::string database = dir.path() + "/in.sqlite";

  IndexedDirectory() {
    fs::create_directories(input + "/lib");
    fs::copy_file(fixture_path("elf/x86_64_pie"), input + "/pie");
    fs::copy_file(fixture_path("archive/gnu.a"), input + "/lib/gnu.a");
    fs::copy_file(fixture_path("elf/x86_64_shared.so"), input + "/lib/libsample.so");
    fs::copy_file(fixture_path("go/buildinfo_inline"), input + "/tool");
    fs::copy_file(fixture_path("rust/dep_list_deps"), input + "/myapp");
    fs::copy_file(fixture_path("macho/exe_arm64"), input + "/exe_arm64");
    // The link must not be counted: every run over this directory reports seven files, and no row
    // names pie_link.
    fs::create_symlink("pie", input + "/pie_link");
    // A file of no known format still gets a row in `files`, with a NULL kind. The temporary
    // stream is closed at the end of the statement, so the text is on disk before any run.
    std::ofstream(input + "/notes.txt") << "not an object file\n";
  }

  // Relative names are used from inside the scratch directory, so the printed summary quotes 'in'
  // and 'in.sqlite' and can be compared as a fixed string. Only the output is returned; a failed
  // run shows up as a different text.
  std::string index() const { return run_tessel("index in -o in.sqlite", dir.path()).out; }
  std::vector<std::string> rows(const std::string& query) const { return rows_of(database, query); }
};

TEST(IndexDatabase, RowsOfEveryIndexWithTheirFileAndMember) {
  IndexedDirectory sample;
  EXPECT_EQ(sample.index(), "Indexed 'in' into 'in.sqlite': 7 files, 7 read, 0 unchanged, 0 removed\n");
  EXPECT_EQ(sample.rows("SELECT path, kind FROM files ORDER BY path"),
            (std::vector<std::string>{"exe_arm64\tMachO64", "lib/gnu.a\tArchive", "lib/libsample.so\tElf64",
                                      "myapp\tElf64", "notes.txt\tNULL", "pie\tElf64", "tool\tElf64"}));
  // A member has a row for each of its symbols, so DISTINCT reduces them to one row per member.
  EXPECT_EQ(sample.rows("SELECT DISTINCT f.path, s.member FROM symbols s JOIN files f ON f.id = s.file "
                        "WHERE f.path = 'lib/gnu.a' ORDER BY s.member"),
            (std::vector<std::string>{"lib/gnu.a\ta_member_with_a_long_name.o", "lib/gnu.a\tadd.o"}));
  // The files that need libc.so.6 and export no symbol named main: the PIE's .dynsym
  // exports nothing.
  EXPECT_EQ(sample.rows("SELECT f.path FROM needs n JOIN files f ON f.id = n.file WHERE n.name = 'libc.so.6' "
                        "AND NOT EXISTS (SELECT 1 FROM symbols s WHERE s.file = n.file AND s.name = 'main')"),
            std::vector<std::string>{"pie"});
  // A symbol of a file that is not an archive has an empty member, not NULL, which is why the
  // second row ends in a tab.
  EXPECT_EQ(sample.rows("SELECT f.path, s.member FROM symbols s JOIN files f ON f.id = s.file "
                        "WHERE s.name IN ('main', 'add_numbers') ORDER BY f.path"),
            (std::vector<std::string>{"lib/gnu.a\tadd.o", "lib/libsample.so\t"}));
  // The import is recorded for the member that uses add_numbers, although add.o in the same
  // archive defines it.
  EXPECT_EQ(sample.rows("SELECT i.member FROM imports i WHERE i.name = 'add_numbers'"),
            std::vector<std::string>{"a_member_with_a_long_name.o"});
  // The bracket matches a single character: v0.15.0 is "v0.1", then "5", then ".0". A version such
  // as v0.17.0 would not match.
  EXPECT_EQ(sample.rows("SELECT f.path, m.name FROM modules m JOIN files f ON f.id = m.file "
                        "WHERE m.name GLOB 'golang.org/x/net@v0.1[0-6].*'"),
            std::vector<std::string>{"tool\tgolang.org/x/net@v0.15.0"});
  EXPECT_EQ(sample.rows("SELECT name FROM packages"), std::vector<std::string>{"myapp@0.1.0-1.fc39"});
  EXPECT_EQ(sample.rows("SELECT p.name FROM producers p JOIN files f ON f.id = p.file WHERE f.path = 'exe_arm64'"),
            (std::vector<std::string>{"platform MACOS minos 11.0 sdk 11.0", "tool LD 14.0.6"}));
  // Each object's hardening fields and size totals, as its summary has them (readelf:
  // myapp and tool are ET_EXEC, the PIE's .symtab has 38 entries).
  EXPECT_EQ(sample.rows("SELECT f.path, h.member, h.value FROM hardening h JOIN files f ON f.id = h.file "
                        "WHERE h.name = 'pie' ORDER BY f.path, h.member"),
            (std::vector<std::string>{"exe_arm64\t\tyes", "lib/gnu.a\ta_member_with_a_long_name.o\trel",
                                      "lib/gnu.a\tadd.o\trel", "lib/libsample.so\t\tdso", "myapp\t\tno",
                                      "pie\t\tyes", "tool\t\tno"}));
  // The size is compared with the copied file itself, so only the symbol count is fixed here.
  EXPECT_EQ(sample.rows("SELECT s.file_size, s.symbols FROM sizes s JOIN files f ON f.id = s.file WHERE f.path = 'pie'"),
            std::vector<std::string>{std::to_string(fs::file_size(sample.input + "/pie")) + "\t38"});
}

TEST(IndexDatabase, LaterRunsReadOnlyWhatChangedAndDropWhatIsGone) {
  IndexedDirectory sample;
  sample.index();
  const std::string sample_symbols =
      "SELECT s.name FROM symbols s JOIN files f ON f.id = s.file WHERE f.path = 'lib/libsample.so' ORDER BY s.name";
  const auto symbols = sample.rows(sample_symbols);
  // Without this check, the comparisons below would also hold if the symbols had been missing from
  // the start.
  ASSERT_FALSE(symbols.empty());
  // Nothing changed, so no file is read, and the next line checks that the rows of skipped files
  // survive the run.
  EXPECT_EQ(sample.index(), "Indexed 'in' into 'in.sqlite': 7 files, 0 read, 7 unchanged, 0 removed\n");
  EXPECT_EQ(sample.rows(sample_symbols), symbols);

  // A new modification time alone makes a file be read again; its rows are replaced.
  const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 5}};
  // UTIME_OMIT leaves the access time alone; only the modification time is set, to 1234567890
  // seconds and 5 nanoseconds.
  ASSERT_EQ(utimensat(AT_FDCWD, (sample.input + "/lib/libsample.so").c_str(), times, 0), 0);
  // So does a new size, here a file that is no object file any more.
  fs::resize_file(sample.input + "/tool", 10);
  fs::remove(sample.input + "/myapp");
  EXPECT_EQ(sample.index(), "Indexed 'in' into 'in.sqlite': 6 files, 2 read, 4 unchanged, 1 removed\n");
  // Stored as one count of nanoseconds: 1234567890 * 10^9 + 5. Dropping the nanoseconds would lose
  // the final 5.
  EXPECT_EQ(sample.rows("SELECT mtime_ns FROM files WHERE path = 'lib/libsample.so'"), std::vector<std::string>{"1234567890000000005"});
  // The same list as before means that the old rows were deleted before the new ones went in;
  // otherwise each name would appear twice.
  EXPECT_EQ(sample.rows(sample_symbols), symbols);
  EXPECT_EQ(sample.rows("SELECT kind FROM files WHERE path = 'tool'"), std::vector<std::string>{"NULL"});
  for (const char* table : {"symbols", "modules", "packages", "producers", "hardening", "sizes"}) {
    SCOPED_TRACE(table);
    // Two kinds of stale row are counted: those whose file id is gone, as after removing myapp,
    // and those of a file that is still listed but is no longer an object, as tool is.
    EXPECT_EQ(sample.rows(std::string("SELECT count(*) FROM ") + table +
                          " WHERE file NOT IN (SELECT id FROM files) OR file IN (SELECT id FROM files WHERE "
                          "path IN ('tool', 'myapp'))"),
              std::vector<std::string>{"0"});
  }
}

TEST(IndexDatabase, ADatabaseInsideTheDirectoryIsNotIndexed) {
  IndexedDirectory sample;
  EXPECT_EQ(run_tessel("index in -o in/in.sqlite", sample.dir.path()).out,
            "Indexed 'in' into 'in/in.sqlite': 7 files, 7 read, 0 unchanged, 0 removed\n");
  // The second run matters most, since the database already exists when the directory is read. It
  // must be neither counted as a file nor reported as changed.
  EXPECT_EQ(run_tessel("index in -o in/in.sqlite", sample.dir.path()).out,
            "Indexed 'in' into 'in/in.sqlite': 7 files, 0 read, 7 unchanged, 0 removed\n");
  // The trailing % also covers files SQLite may keep beside a database, such as in.sqlite-journal.
  EXPECT_EQ(rows_of(sample.input + "/in.sqlite", "SELECT count(*) FROM files WHERE path LIKE 'in.sqlite%'"),
            std::vector<std::string>{"0"});
}

TEST(IndexDatabase, AMissingDirectoryOrAnUnwritableDatabaseFails) {
  ScratchDir dir;
  const auto missing = run_tessel("index nowhere -o db.sqlite", dir.path());
  EXPECT_EQ(missing.status, 1);
  // The failed run must not leave an empty database behind.
  EXPECT_FALSE(fs::exists(dir.path() + "/db.sqlite"));
  fs::create_directories(dir.path() + "/in");
  // A directory in the database's place cannot be opened as a file, whatever the permissions of
  // the user who runs the test.
  fs::create_directories(dir.path() + "/db.sqlite");
  // Called directly instead of through the command, so that the error itself can be examined.
  Result<IndexRun> run = index_directory_into(dir.path() + "/in", dir.path() + "/db.sqlite");
  ASSERT_FALSE(run.ok());
  EXPECT_NE(run.error().message.find("cannot open"), std::string::npos) << run.error().message;
}

}  // namespace
}  // namespace tessel
