#!/bin/sh
# The listings of the CPUs LLVM's disassembler decodes, side by side with llvm-objdump 16:
# one object per CPU of a generated program (about 2,000 functions of loops, switches
# and calls), made with clang 16, then bench/compare.sh with `llvm-objdump-16 -d -s`.
# Usage: bench/cpu_bench.sh [-n RUNS] [triples...]
set -eu
runs=3
if [ "${1:-}" = "-n" ]; then runs=$2; shift 2; fi
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
  set -- riscv64-linux-gnu riscv32-linux-gnu loongarch64-linux-gnu armv7a-linux-gnueabihf thumbv7a-linux-gnueabihf \
    mips-linux-gnu mips64el-linux-gnuabi64 powerpc64le-linux-gnu sparcv9-linux-gnu s390x-linux-gnu \
    hexagon-unknown-linux-musl bpfel
fi
inputs=$(mktemp -d)
trap 'rm -rf "$inputs"' EXIT
python3 - "$inputs/program.c" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write("int table[256];\nint step(int);\n")
    for i in range(2000):
        out.write(f"""int f{i}(int x, int y) {{
  int r = 0;
  for (int k = 0; k < (y & 15); k++) r += table[(x + k) & 255] ^ (k * {i + 3});
  switch (x & 7) {{
    case 0: r += step(x); break;
    case 1: r -= y * {i}; break;
    case 2: r ^= f{max(i - 1, 0)}(y, x) + 1; break;
    case 3: r = (unsigned)r / ((unsigned)y | 1); break;
    case 4: table[x & 255] = r; break;
    default: r += x << (y & 7);
  }}
  return r;
}}
""")
PY
files=""
for triple in "$@"; do
  clang-16 -target "$triple" -O2 -w -c -o "$inputs/$triple.o" "$inputs/program.c"
  files="$files $inputs/$triple.o"
done
# shellcheck disable=SC2086
OBJDUMP="llvm-objdump-16 -d -s" sh "$root/bench/compare.sh" -n "$runs" $files
