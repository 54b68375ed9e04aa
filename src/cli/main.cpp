#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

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

// Help, version and result lines that did not reach standard output (a full disk, a
// closed pipe) make the run a failure.
int with_output_written(int status) {
  std::cout.flush();
  if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good()) return status;
  const int error = errno;
  std::fprintf(stderr, "tessel: cannot write to standard output%s%s\n", error ? ": " : "", error ? std::strerror(error) : "");
  return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
  int status = with_output_written(run(argc, argv));
  if (int signal = tessel::caught_signal()) {
    // End the way the signal would have ended the program, so that a calling shell sees
    // the interrupt.
    std::fflush(stdout);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return status;
}
