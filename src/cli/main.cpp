#include <csignal>
#include <cstdio>

#include "cli/cli.hpp"
#include "export/output_place.hpp"

int main(int argc, char** argv) {
  int status = tessel::run_cli(argc, argv);
  if (int signal = tessel::caught_signal()) {
    // End the way the signal would have ended the program, so that a calling shell sees
    // the interrupt.
    std::fflush(stdout);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return status;
}
