#!/bin/sh
# bench/compare.sh for -g files: tessel writes the tree with listings at source level
# and every unit's entries, line table and functions; objdump writes listings with
# file:line (-l) and every section's bytes. The goal is a ratio of at most 0.25 on
# files of 100 MB and more.
# Usage: bench/debug_compare.sh [-n RUNS] [files...]   (default: build/tessel_tests, built with -g)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
runs=""
if [ "${1:-}" = "-n" ]; then runs="-n $2"; shift 2; fi
if [ $# -eq 0 ]; then set -- "$root/build/tessel_tests"; fi
OBJDUMP="objdump -d -l -s -M intel" exec sh "$root/bench/compare.sh" $runs "$@"
