#!/bin/sh
# Whole-file answers at scale: a live mount of a directory (default
# /usr/lib/x86_64-linux-gnu) reads `index/hardening` and `index/sizes`, then the
# summary of one large file (default libLLVM-14.so.1: `sizes` and `sizes.svg` over its
# symbols); wall time of each read and the server's peak resident memory.
# Usage (root, /dev/fuse): bench/summary_bench.sh [tessel binary] [directory] [file]
set -eu
cd "$(dirname "$0")/.."
tessel="${1:-build/tessel}"
directory="${2:-/usr/lib/x86_64-linux-gnu}"
file="${3:-/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1}"
. bench/mount_scratch.sh

# Mounts $1 in the foreground, times `cat` of each path below the mount that follows,
# and reports the server's peak RSS.
time_reads() {
  input=$1
  shift
  "$tessel" mount --foreground "$input" "$mountpoint" >/dev/null &
  server=$!
  until mountpoint -q "$mountpoint"; do sleep 0.05; done
  for path in "$@"; do
    start=$(now_ms)
    lines=$(cat "$mountpoint/$path" | wc -l)
    echo "$path: $lines lines in $(($(now_ms) - start)) ms"
  done
  echo "server peak RSS $(awk '/VmHWM/ { print $2, $3 }' "/proc/$server/status")"
  fusermount3 -u "$mountpoint"
  wait "$server"
  server=""
}

[ -d "$directory" ] && time_reads "$directory" index/hardening index/sizes
[ -f "$file" ] && time_reads "$file" summary/hardening summary/sizes summary/sizes.svg
