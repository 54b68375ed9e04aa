/*
 * Parses the command line with CLI11 and acts on it. The options are bound to an Args that has to
 * live through the parse, and run_cli then picks one outcome: the demo, the help text, or a mount
 * of the given path. When something is mounted, the exit status is whatever the mount returns.
 */
#include "cli.hpp"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "mount/mount.hpp"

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

constexpr int PARSE_ERROR_STATUS = 2;

struct Args {
  std::optional<std::string> path;
  bool clean = false;
  std::optional<std::string> output;
};

int run_demo() {
  std::error_code error;
  // On Linux this link names the running program's own file. If it cannot be read, the demo prints
  // why and still returns 0.
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::cout << "Cannot detect path to the current executable: " << error.message() << "\n";
    return 0;
  }
  std::cout.flush();
  return mount(executable.string(), "demo.tessel", true);
}

void configure(CLI::App& app, Args& args) {
  app.description("Tessel - object files as a file system\n" + std::string(PROJECT_URL));
  app.footer(AFTER_HELP);
  app.set_version_flag("-V,--version", "tessel 0.0.0", "Print version");
  app.add_option("PATH", args.path, "An object file (executable, shared lib, etc)");
  app.add_flag("-c,--clean", args.clean, "Removes the output dir before mount");
  app.add_option("-o,--output", args.output, "Output dir, deftauls to <input>.tessel")
      ->type_name("OUTPUT");
  app.add_subcommand("demo", "Mounts itself for demo purposes");
  app.add_subcommand("help", "Print this message or the help of the given subcommand(s)")
      ->allow_extras();
}

// CLI11 ends the help with a line feed of its own after the footer.
// Help for `tessel help [SUBCOMMAND...]`: the named subcommand's help, else the program's.
std::string help_text(CLI::App& app) {
  CLI::App* help = app.get_subcommand("help");
  // An unknown name matches nothing and ends at the program's help; with several names, the first
  // that matches wins.
  for (const std::string& name : help->remaining()) {
    for (CLI::App* sub : app.get_subcommands({})) {
      if (sub->get_name() == name) return sub->help();
    }
  }
  // App::help() would describe the selected "help" subcommand itself.
  return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

}  // namespace

int run_cli(int argc, char** argv) {
  CLI::App app;
  app.name("tessel");
  Args args;
  configure(app, args);
  // In CLI11 the help and version exceptions derive from ParseError, so they are caught before it;
  // otherwise asking for help would return 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return PARSE_ERROR_STATUS;
  }
  if (app.got_subcommand("demo")) return run_demo();
  if (app.got_subcommand("help") || !args.path) {
    std::cout << help_text(app);
    return 0;
  }
  // The suffix goes on the whole path, so /usr/bin/env is shown at /usr/bin/env.tessel, beside the
  // input.
  std::string output = args.output.value_or(*args.path + ".tessel");
  return mount(*args.path, output, args.clean);
}

}  // namespace tessel
