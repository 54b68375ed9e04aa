#!/bin/sh
# Crafts ELF files whose string table holds no NUL, named by many symbols, and times
# their mounts: each name lookup must stay cheap however large the table is.
# Usage: bench/string_table_bench.sh [tessel binary]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tessel=${1:-$root/build/tessel}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for scale in 1 10; do
  python3 - "$scratch/crafted$scale" "$scale" <<'PY'
import struct, sys
path, scale = sys.argv[1], int(sys.argv[2])
symbols, strtab_size = 20000 * scale, 680 * 1024 * scale
shstrtab = b"\0.symtab\0.strtab\0.shstrtab\0"
symtab = b"".join(struct.pack("<IBBHQQ", i % strtab_size, 0x12, 0, 1, i, 0) for i in range(symbols))
strtab = b"a" * strtab_size
body = symtab + strtab + shstrtab
shoff = 64 + len(body)
def section(name, kind, offset, size, link=0, entsize=0):
    return struct.pack("<IIQQQQIIQQ", name, kind, 0, 0, offset, size, link, 0, 1, entsize)
sections = section(0, 0, 0, 0) + section(1, 2, 64, len(symtab), 2, 24) + \
    section(9, 3, 64 + len(symtab), len(strtab)) + section(17, 3, 64 + len(symtab) + len(strtab), len(shstrtab))
header = b"\x7fELF\x02\x01\x01" + b"\0" * 9 + struct.pack("<HHIQQQIHHHHHH", 1, 62, 1, 0, 0, shoff, 0, 64, 0, 0, 64, 4, 3)
open(path, "wb").write(header + body + sections)
PY
  size=$(du -k "$scratch/crafted$scale" | cut -f1)
  /usr/bin/time -f '%e s, %M KiB peak' -o "$scratch/time" "$tessel" "$scratch/crafted$scale" -o "$scratch/out$scale" > /dev/null
  echo "$((20000 * scale)) symbols, ${size} KiB file: $(cat "$scratch/time")"
done
