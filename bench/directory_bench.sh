#!/bin/sh
# Figures for a whole directory: writing its tree (wall time, peak memory, size written),
# and a live mount of it (how long `tessel mount` takes to return, an `ls` of the root,
# reading one file's whole tree, reading the index, and the server's peak memory), then
# browsing the whole mount: `find` over all of it, and `grep -r` and `tree` (when installed)
# over part of it (GREP_PART, paths inside the mount; by default the trees of the first 20
# files), with the server's
# peak memory and the most scratch copies (deleted files it maps or holds open in its
# scratch directory) and their disk use seen meanwhile.
# Usage (the live parts need root and /dev/fuse; PARTS="written", "live" or "browse" runs
# one part):
#   bench/directory_bench.sh [tessel binary] [directory] [file inside it]
set -eu
parts="${PARTS:-written live browse}"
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

# The scratch copies of the server: deleted files in its scratch directory that it maps
# (input copies, mapped whole) or holds open (renderings spilled to disk), each counted
# once; prints their number and their size in MiB.
scratch_copies() {
  { awk -v dir="$scratch/tmp/" 'index($6, dir) == 1 && $7 == "(deleted)" { sub("-", " ", $1); print $5, $1 }' \
      "/proc/$server/maps" | while read -r inode first end; do echo "$inode $((0x$end - 0x$first))"; done
    for fd in /proc/"$server"/fd/*; do
      case "$(readlink "$fd" 2>/dev/null)" in "$scratch/tmp/"*" (deleted)") stat -L -c '%i %s' "$fd" 2>/dev/null ;; esac
    done
  } | awk '!seen[$1]++ { n++; bytes += $2 } END { printf "%d %d\n", n, bytes / 1048576 }'
}

# Runs the shell command $2 in the mount while watching the server; prints $1 (where
# ENTRIES is the number of lines the command printed), its time, the server's peak and
# present RSS and the most scratch copies seen while it ran.
watched() {
  start=$(now_ms)
  (cd "$mountpoint" && sh -c "$2") >"$scratch/browsed" 2>/dev/null &
  browser=$!
  most=0
  most_mib=0
  while kill -0 "$browser" 2>/dev/null; do
    set -- "$1" $(scratch_copies)
    [ "$2" -gt "$most" ] && most=$2
    [ "$3" -gt "$most_mib" ] && most_mib=$3
    sleep 0.5
  done
  wait "$browser" || true
  label=$(echo "$1" | sed "s/ENTRIES/$(wc -l <"$scratch/browsed")/")
  echo "browse: $label in $(took "$start"); server peak RSS $(awk '/VmHWM/ { print $2, $3 }' "/proc/$server/status"), now $(awk '/VmRSS/ { print $2, $3 }' "/proc/$server/status"); at most $most scratch copies ($most_mib MiB)"
}

# Served in the foreground here so that the server's process id is known; its scratch
# files go to a directory of their own, where they can be told from others'.
serve() {
  mkdir -p "$scratch/tmp"
  start=$(now_ms)
  TMPDIR="$scratch/tmp" "$tessel" mount --foreground "$input" "$mountpoint" >/dev/null &
  server=$!
  until mountpoint -q "$mountpoint"; do sleep 0.01; done
}

unmount() {
  fusermount3 -u "$mountpoint"
  wait "$server"
  server=""
}

case "$parts" in *live*)
serve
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
unmount
esac

case "$parts" in *browse*)
serve
watched "find over the whole mount (ENTRIES entries)" "find ."
# By default the trees of the first 20 object files right in the directory (not links).
part="${GREP_PART:-$(cd "$input" && find . -maxdepth 1 -type f | sort | while read -r file; do
  [ -d "$mountpoint/$file" ] && echo "$file"; done | head -20 | sed "s/'/'\\\\''/g; s/.*/'&'/" | tr '\n' ' ')}"
watched "grep -r over ${GREP_PART:-the trees of the first 20 files} (ENTRIES files)" "grep -r -c main $part"
if command -v tree >/dev/null; then
  watched "tree over the same (ENTRIES lines)" "tree -a $part"
fi
unmount
esac
