/*
 * Hands the command line to `run_cli` and returns its exit status.
 */
#include "cli.hpp"

int main(int argc, char** argv) { return tessel::run_cli(argc, argv); }
