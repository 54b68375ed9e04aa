#!/bin/sh
# Live mount figures for one large object file: how long `tessel mount` takes to
# return, and the peak resident memory of the serving process while `cat` reads every
# file of the mount, first one reader, then four at once.
# Usage (root, /dev/fuse): bench/live_mount_bench.sh [tessel binary] [file]
set -eu
cd "$(dirname "$0")/.."
tessel="${1:-build/tessel}"
input="${2:-/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1}"
[ -f "$input" ] || { echo "skipped (missing): $input"; exit 0; }
. bench/mount_scratch.sh

for run in 1 2 3; do
  start=$(now_ms)
  "$tessel" mount "$input" "$mountpoint" >/dev/null
  echo "mount returned in $(($(now_ms) - start)) ms (run $run)"
  fusermount3 -u "$mountpoint"
done

# Served in the foreground here so that the server's process id is known.
read_everything() {
  readers=$1
  "$tessel" mount --foreground "$input" "$mountpoint" >/dev/null &
  server=$!
  until mountpoint -q "$mountpoint"; do sleep 0.05; done
  start=$(now_ms)
  pids=""
  for reader in $(seq "$readers"); do
    find "$mountpoint" -type f -exec cat {} + | wc -c >"$scratch/bytes.$reader" &
    pids="$pids $!"
  done
  wait $pids
  seconds=$(( ($(now_ms) - start) / 1000 ))
  peak=$(awk '/VmHWM/ { print $2, $3 }' "/proc/$server/status")
  bytes=$(cat "$scratch/bytes.1")
  echo "$readers reader(s) read $((bytes / 1048576)) MiB in ${seconds} s; server peak RSS $peak"
  fusermount3 -u "$mountpoint"
  wait "$server"
  server=""
}

read_everything 1
read_everything 4
