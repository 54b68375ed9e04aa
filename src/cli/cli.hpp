// The command line: turns the process arguments into one mount, or prints help.
#pragma once

#include <string_view>

namespace tessel {

inline constexpr std::string_view PROJECT_URL = "https://tessel.example.org";

// Runs the program for `argv`; returns the process exit status.
int run_cli(int argc, char** argv);

}  // namespace tessel
