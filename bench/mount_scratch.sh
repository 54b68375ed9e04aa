# Sourced by the benchmarks that mount: a scratch directory with a mount point inside,
# removed on exit together with any mount left there and its foreground server ($server).
scratch="$(mktemp -d)"
mountpoint="$scratch/mnt"
mkdir "$mountpoint"
server=""
cleanup() {
  mountpoint -q "$mountpoint" && fusermount3 -u "$mountpoint"
  [ -n "$server" ] && wait "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
