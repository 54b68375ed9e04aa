#!/bin/sh
# Mounts each file with tessel and dumps it with `objdump -d -s -M intel` (every
# section's bytes and a complete listing: the same work), alternating, and prints the
# median wall-time ratio tessel/objdump and both peak RSS figures. OBJDUMP names
# another dumper and its options (bench/cpu_bench.sh: "llvm-objdump-16 -d -s").
# Usage: bench/compare.sh [-n RUNS] [files...]   (default: git, libclang-cpp, libLLVM)
set -eu
runs=3
if [ "${1:-}" = "-n" ]; then runs=$2; shift 2; fi
root=$(cd "$(dirname "$0")/.." && pwd)
tessel=${TESSEL:-$root/build/tessel}
if [ $# -eq 0 ]; then
  set -- /usr/bin/git /usr/lib/llvm-14/lib/libclang-cpp.so.14 /usr/lib/x86_64-linux-gnu/libLLVM-14.so.1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Prints "seconds peak_kb" of one command.
measure() {
  /usr/bin/time -f '%e %M' -o "$scratch/time" "$@" > /dev/null 2>&1
  cat "$scratch/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-40s %8s %8s %7s %12s %12s\n' file tessel_s objdump_s ratio tessel_MB objdump_MB
for file in "$@"; do
  : > "$scratch/ratios"; : > "$scratch/t"; : > "$scratch/o"
  i=0
  while [ "$i" -lt "$runs" ]; do
    rm -rf "$scratch/tree"
    set -- $(measure "$tessel" "$file" -o "$scratch/tree")
    t_s=$1; t_kb=$2
    rm -rf "$scratch/tree"
    set -- $(measure sh -c '$0 "$1" > "$2"' "${OBJDUMP:-objdump -d -s -M intel}" "$file" "$scratch/objdump.txt")
    o_s=$1; o_kb=$2
    rm -f "$scratch/objdump.txt"
    echo "$t_s $t_kb" >> "$scratch/t"
    echo "$o_s $o_kb" >> "$scratch/o"
    awk -v t="$t_s" -v o="$o_s" 'BEGIN { printf "%.3f\n", (o > 0 ? t / o : 0) }' >> "$scratch/ratios"
    i=$((i + 1))
  done
  printf '%-40s %8s %8s %7s %12s %12s\n' "$(basename "$file")" \
    "$(cut -d' ' -f1 "$scratch/t" | median)" "$(cut -d' ' -f1 "$scratch/o" | median)" \
    "$(median < "$scratch/ratios")" \
    "$(cut -d' ' -f2 "$scratch/t" | median | awk '{ printf "%.0f", $1 / 1024 }')" \
    "$(cut -d' ' -f2 "$scratch/o" | median | awk '{ printf "%.0f", $1 / 1024 }')"
done
