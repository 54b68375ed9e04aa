#!/bin/sh
# Figures for a whole directory: writing its tree (wall time, peak memory, size written),
# and a live mount of it (how long `tessel mount` takes to return, an `ls` of the root,
# reading one file's whole tree, reading the index, and the server's peak memory).
# Usage (the live part needs root and /dev/fuse; PARTS="written" or "live" runs one part):
#   bench/directory_bench.sh [tessel binary] [directory] [file inside it]
set -eu
parts="${PARTS:-written live}"
cd "$(dirname "$0")/.."
tessel="${1:-build/tessel}"
input="${2:-/usr/lib/x86_64-linux-gnu}"
one="${3:-libz.so.1}"
[ -d "$input" ] || { echo "skipped (missing): $input"; exit 0; }
. bench/mount_scratch.sh
took() { echo "$(($(now_ms) - $1)) ms"; }

case "$parts" in *written*)
  /usr/bin/time -f "%e s, %M KiB peak" -o "$scratch/time" "$tessel" "$input" -o "$scratch/out" >/dev/null
  echo "written: $(cat "$scratch/time"), $(du -sm "$scratch/out" | cut -f1) MiB in $(find "$scratch/out" | wc -l) entries"
  rm -rf "$scratch/out"
esac
case "$parts" in *live*) ;; *) exit 0 ;; esac

# Served in the foreground here so that the server's process id is known.
start=$(now_ms)
"$tessel" mount --foreground "$input" "$mountpoint" >/dev/null &
server=$!
until mountpoint -q "$mountpoint"; do sleep 0.01; done
echo "live: mounted in $(took "$start")"
start=$(now_ms)
ls "$mountpoint" >/dev/null
echo "live: ls of the root in $(took "$start") ($(ls "$mountpoint" | wc -l) entries)"
start=$(now_ms)
bytes=$(find "$mountpoint/$one/" -type f -exec cat {} + | wc -c)
echo "live: read $one's tree ($((bytes / 1024)) KiB) in $(took "$start")"
echo "live: server peak RSS $(awk '/VmHWM/ { print $2, $3 }' "/proc/$server/status") after one file"
start=$(now_ms)
lines=$(cat "$mountpoint/index/symbols" | wc -l)
echo "live: index/symbols ($lines lines) in $(took "$start")"
echo "live: server peak RSS $(awk '/VmHWM/ { print $2, $3 }' "/proc/$server/status") after the index"
fusermount3 -u "$mountpoint"
wait "$server"
server=""
