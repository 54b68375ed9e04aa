/*
 * Turns the process arguments into one piece of work: a tree exported or mounted, two inputs
 * compared, a directory indexed, or help printed. `configure` binds options to members of the
 * argument structs, so `app.parse` fills them and they have to stay alive until then. `run_cli`
 * then refuses program options that the chosen subcommand has no use for, picks the work by
 * subcommand, and without one exports PATH. Plan options belonging to the program land in `Args`
 * and those belonging to `mount` in `MountArgs`, so the two are merged before mounting.
 */
#include "cli/cli.hpp"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "database/index_database.hpp"
#include "export/export.hpp"
#include "live/live_mount.hpp"
#include "summary/diff/diff.hpp"

namespace tessel {
namespace {

constexpr const char* AFTER_HELP =
    "Examples:\n"
    "\n"
    "    # Demo run\n"
    "    tessel demo\n"
    "\n"
    "    # Mount `/usr/bin/env`\n"
    "    tessel /usr/bin/env -o env.tessel\n"
    "\n"
    "    # Re-mount a file\n"
    "    tessel /usr/bin/env -c -o env.tessel";

constexpr const char* MOUNT_AFTER_HELP =
    "Shows the tree that `tessel FILE -o DIR` writes, rendering each file when it is first\n"
    "read. A directory's files (and an archive's members) are planned when looked into and\n"
    "let go again once forgotten by the kernel or beyond 32 trees or 512 MiB of their input,\n"
    "so browsing all of a large directory keeps memory and scratch space bounded.\n"
    "Detaches into the background unless --foreground is given; unmount with\n"
    "`fusermount3 -u MOUNTPOINT` or `umount MOUNTPOINT`.\n"
    "\n"
    "Examples:\n"
    "\n"
    "    mkdir /tmp/env\n"
    "    tessel mount /usr/bin/env /tmp/env\n"
    "    ls /tmp/env\n"
    "    cat '/tmp/env/00 Header (elf, 64bit)/header'\n"
    "    fusermount3 -u /tmp/env";

constexpr const char* DIFF_AFTER_HELP =
    "Compares two builds of an object file, or the object files at the same paths of two\n"
    "directories: sections and symbols added, removed, grown and shrunk (old, new and delta,\n"
    "largest change first, with bloat-o-meter's summary line), hardening fields that changed\n"
    "and needed libraries added or removed. Exits 0 when nothing differs, 1 when something\n"
    "does and 2 on trouble, as diff does.\n"
    "\n"
    "Examples:\n"
    "\n"
    "    tessel diff build.old/app build/app\n"
    "    tessel diff --tsv old/lib new/lib > changes.tsv";

constexpr const char* INDEX_AFTER_HELP =
    "Writes the names of every object file below DIR (symbols, imports, needs, modules,\n"
    "producers, packages) into one SQLite database. A second run re-reads only the files\n"
    "whose size or modification time changed, and drops the files that are gone.\n"
    "\n"
    "Examples:\n"
    "\n"
    "    tessel index /usr -o usr.sqlite\n"
    "    sqlite3 usr.sqlite \"SELECT path FROM files JOIN needs ON needs.file = files.id\n"
    "                        WHERE needs.name = 'libssl.so.3'\"";

// Status 2 keeps a usage error apart from the 1 that `diff` gives for inputs that differ and that
// `index` gives for a failed run.
constexpr int PARSE_ERROR_STATUS = 2;

struct Args {
  std::optional<std::string> path;
  bool clean = false;
  // Absent unless -o was given; the default is made from `path` after parsing.
  std::optional<std::string> output;
  PlanOptions plan;
};

struct IndexArgs {
  std::string directory;
  std::string database;
};

struct MountArgs {
  std::string file;
  std::string mountpoint;
  bool foreground = false;
  // Holds just the options written after the word `mount`; `run_cli` adds those written before it.
  PlanOptions plan;
};

// "dir/" names the same input as "dir"; its default output goes beside it, not inside.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // A lone "/" stays, as the loop stops at one character; "lib//" becomes "lib" and an empty path
  // stays empty.
  return path;
}

// Exports the running executable, found by reading the /proc/self/exe link, into demo.tessel in
// the current directory. The `true` is what --clean sets for an ordinary export.
int run_demo(const PlanOptions& plan) {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::cout << "Cannot detect path to the current executable: " << error.message() << "\n";
    return 0;
  }
  std::cout.flush();
  return export_tree(executable.string(), "demo.tessel", true, plan);
}

// The options that shape the tree, for `tessel PATH` and `mount` alike.
void add_plan_flags(CLI::App& app, PlanOptions& plan) {
  app.add_flag("--plain-listings", plan.plain_listings,
               "Writes listings without names after operands, relocation lines or data ranges");
  app.add_flag("-L,--follow-links", plan.follow_links,
               "In a directory, shows files that links lead to outside it at the links' paths");
  // Each --debug-dir takes one value. Without `allow_extra_args(false)` a vector option would go
  // on taking words, and in `--debug-dir syms app` the PATH `app` would become a second directory.
  app.add_option("--debug-dir", plan.debug_directories,
                 "Looks for separate debug files in DIR before /usr/lib/debug (may be repeated)")
      ->type_name("DIR")
      ->allow_extra_args(false);
}

void configure_mount(CLI::App& app, MountArgs& args) {
  CLI::App* mount = app.add_subcommand("mount", "Mounts FILE at MOUNTPOINT as a live, read-only file system");
  mount->footer(MOUNT_AFTER_HELP);
  mount->add_option("FILE", args.file, "An object file (executable, shared lib, archive, etc) or a directory")
      ->required();
  mount->add_option("MOUNTPOINT", args.mountpoint, "An empty directory to show the tree in")->required();
  mount->add_flag("-f,--foreground", args.foreground, "Stays attached instead of detaching; Ctrl-C unmounts");
  add_plan_flags(*mount, args.plan);
}

struct DiffArgs {
  std::string old_path;
  std::string new_path;
  bool tsv = false;
};

void configure_diff(CLI::App& app, DiffArgs& args) {
  CLI::App* diff = app.add_subcommand("diff", "Shows what changed between two builds OLD and NEW");
  diff->footer(DIFF_AFTER_HELP);
  diff->add_option("OLD", args.old_path, "The old build: an object file, an archive or a directory")->required();
  diff->add_option("NEW", args.new_path, "The new build, of the same kind as OLD")->required();
  diff->add_flag("--tsv", args.tsv, "One tab-separated row per change: path, kind, name, old, new, delta");
}

void configure_index(CLI::App& app, IndexArgs& args) {
  CLI::App* index = app.add_subcommand("index", "Writes the index of DIR into the SQLite database FILE");
  index->footer(INDEX_AFTER_HELP);
  index->add_option("DIR", args.directory, "A directory")->required();
  index->add_option("-o,--output", args.database, "The database, made when missing")->required()->type_name("FILE");
}

// Gives 1 with a message on standard error when the run fails. Otherwise the counts go to standard
// output, where files is the sum of read and unchanged, while removed counts paths that are not
// among those files.
int run_index(const IndexArgs& args) {
  Result<IndexRun> run = index_directory_into(args.directory, args.database);
  if (!run.ok()) {
    std::cerr << "Cannot index '" << args.directory << "': " << run.error().message << "\n";
    return 1;
  }
  std::cout << "Indexed '" << args.directory << "' into '" << args.database << "': " << run->files << " files, "
            << run->read << " read, " << run->unchanged << " unchanged, " << run->removed << " removed\n";
  return 0;
}

void configure(CLI::App& app, Args& args, MountArgs& mount_args, DiffArgs& diff_args, IndexArgs& index_args) {
  app.description("Tessel - object files as a file system\n" + std::string(PROJECT_URL));
  app.footer(AFTER_HELP);
  app.set_version_flag("-V,--version", std::string("tessel ") + TESSEL_VERSION, "Print version");
  // A word equal to a subcommand's name selects that subcommand, so a file called `demo` is given
  // as `./demo`.
  app.add_option("PATH", args.path, "An object file (executable, shared lib, archive, etc) or a directory");
  app.add_flag("-c,--clean", args.clean, "Removes the output dir before mount");
  app.add_option("-o,--output", args.output, "Output dir, defaults to <input>.tessel")
      ->type_name("OUTPUT");
  add_plan_flags(app, args.plan);
  app.add_subcommand("demo", "Mounts itself for demo purposes");
  configure_mount(app, mount_args);
  configure_diff(app, diff_args);
  configure_index(app, index_args);
  // `allow_extras` lets the topic through the parser, and `print_help` reads it back with
  // `remaining()`. Without it `tessel help mount` would be a parse error.
  app.add_subcommand("help", "Print this message or the help of the given subcommand(s)")
      ->allow_extras();
  // One subcommand per run: in `tessel help mount` the name after "help" is its argument.
  app.require_subcommand(0, 1);
}

// A usage error of our own, written as the parser writes its own.
int usage_error(const std::string& message) {
  std::cerr << message << "\nRun with --help for more information.\n";
  return PARSE_ERROR_STATUS;
}

// `get_name()` gives the long form when there is one, so -L is compared as --follow-links. The
// names have to match those registered in `add_plan_flags`; one missing here would be refused
// before `demo` and `mount`.
bool shapes_the_tree(const CLI::Option& option) {
  return option.get_name() == "--plain-listings" || option.get_name() == "--follow-links" ||
         option.get_name() == "--debug-dir";
}

// The first of the program's own options given with `subcommand`, which has no use for
// it; the options that shape the tree apply to the trees of demo and mount too.
std::optional<std::string> option_without_use(const CLI::App& app, const CLI::App& subcommand) {
  // Written as a list of exceptions: a new subcommand counts as showing a tree until its name is
  // added here.
  const bool shows_a_tree =
      subcommand.get_name() != "help" && subcommand.get_name() != "diff" && subcommand.get_name() != "index";
  // In `tessel -c mount app dir` --clean has a count of 1 and does not shape the tree, so it is
  // returned; in `tessel -L mount app dir` --follow-links is passed over and the result is empty.
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() == 0) continue;
    if (shows_a_tree && shapes_the_tree(*option)) continue;
    return option->get_name();
  }
  return std::nullopt;
}

// The program's help (App::help() would describe a selected "help" subcommand itself).
// CLI11 ends the help with a line feed of its own after the footer.
std::string program_help(CLI::App& app) {
  return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

// Help for `tessel help [SUBCOMMAND]`: the named subcommand's help, else the program's;
// an unknown name is a usage error.
int print_help(CLI::App& app) {
  const std::vector<std::string> names = app.get_subcommand("help")->remaining();
  if (names.empty()) {
    std::cout << program_help(app);
    return 0;
  }
  if (names.size() > 1) return usage_error("help takes one subcommand name");
  // The empty filter lists all registered subcommands; `get_subcommands()` without an argument
  // would give just the parsed one, which is `help` itself.
  for (CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == names.front()) {
      std::cout << sub->help(app.get_name());
      return 0;
    }
  }
  return usage_error("Unknown help topic '" + names.front() + "'");
}

}  // namespace

int run_cli(int argc, char** argv) {
  CLI::App app;
  app.name("tessel");
  Args args;
  MountArgs mount_args;
  DiffArgs diff_args;
  IndexArgs index_args;
  configure(app, args, mount_args, diff_args, index_args);
  // The help and version requests derive from `CLI::ParseError`, so their handlers stand before
  // its own; behind it they would end with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // `exit` prints the message; the status it returns, one of CLI11's own per kind of error, is
    // dropped for the single `PARSE_ERROR_STATUS`.
    app.exit(e);
    return PARSE_ERROR_STATUS;
  }
  // `require_subcommand(0, 1)` lets at most one through, so the loop runs once or not at all. It
  // stands before the dispatch so that no work starts when a given option would go unused.
  for (const CLI::App* subcommand : app.get_subcommands()) {
    if (std::optional<std::string> option = option_without_use(app, *subcommand)) {
      return usage_error(*option + " cannot be used with " + subcommand->get_name());
    }
  }
  if (app.got_subcommand("demo")) return run_demo(args.plan);
  if (app.got_subcommand("mount")) {
    // The flags are ORed, so either place turns them on. Directories given before `mount` go in
    // front: `--debug-dir a mount --debug-dir b` gives a, b.
    mount_args.plan.plain_listings |= args.plan.plain_listings;
    mount_args.plan.follow_links |= args.plan.follow_links;
    mount_args.plan.debug_directories.insert(mount_args.plan.debug_directories.begin(),
                                             args.plan.debug_directories.begin(), args.plan.debug_directories.end());
    return live_mount(mount_args.file, mount_args.mountpoint, mount_args.foreground, mount_args.plan);
  }
  if (app.got_subcommand("diff")) return diff_inputs(diff_args.old_path, diff_args.new_path, diff_args.tsv, std::cout, std::cerr);
  if (app.got_subcommand("index")) return run_index(index_args);
  if (app.got_subcommand("help")) return print_help(app);
  if (!args.path) {
    std::cout << program_help(app);
    return 0;
  }
  // The slashes are dropped for the default name alone: `lib/` is passed on as given, with
  // `lib.tessel` as its output.
  std::string output = args.output.value_or(without_trailing_slashes(*args.path) + ".tessel");
  return export_tree(*args.path, output, args.clean, args.plan);
}

}  // namespace tessel
