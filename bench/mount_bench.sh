#!/bin/sh
# Times full mounts (detection, parsing, rendering, writing) of large object files and
# reports wall time, peak memory and the size of the written tree.
# Usage: bench/mount_bench.sh [tessel binary] [files...]
set -eu
cd "$(dirname "$0")/.."
tessel="${1:-build/tessel}"
[ $# -gt 0 ] && shift
if [ $# -eq 0 ]; then
  set -- /usr/lib/x86_64-linux-gnu/libLLVM-14.so.1 /usr/lib/x86_64-linux-gnu/libc.so.6 /usr/bin/env
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for input in "$@"; do
  [ -f "$input" ] || { echo "skipped (missing): $input"; continue; }
  /usr/bin/time -f "%e s, %M KiB peak" -o "$scratch/time" "$tessel" "$input" -o "$scratch/out" >/dev/null
  written="$(du -sm "$scratch/out" | cut -f1)"
  echo "$input: $(cat "$scratch/time"), $written MiB written"
  rm -rf "$scratch/out"
done
