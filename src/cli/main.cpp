#include <csignal>
#include <cstdio>
#include <exception>

#include "cli/cli.hpp"
#include "export/output_place.hpp"

namespace {

// Work that fails inside the program (memory exhausted while planning, say) ends with a
// line and status 1 rather than an abort.
int run(int argc, char** argv) {
  try {
    return tessel::run_cli(argc, argv);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "tessel: %s\n", error.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int status = run(argc, argv);
  if (int signal = tessel::caught_signal()) {
    // End the way the signal would have ended the program, so that a calling shell sees
    // the interrupt.
    std::fflush(stdout);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return status;
}
