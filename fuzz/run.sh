#!/bin/sh
# Builds the fuzz target with clang and fuzzes for a while. The corpus in fuzz/corpus grows
# from run to run and is seeded from the fixtures; crash, leak and timeout inputs are written
# to fuzz/artifacts. Both folders are ignored by git.
# Usage: fuzz/run.sh [seconds]
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTESSEL_FUZZ=ON -DTESSEL_TESTS=OFF \
  -DTESSEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz tessel_fuzz
mkdir -p fuzz/corpus fuzz/artifacts
find fixtures -type f ! -name '*.c' ! -name '*.sh' ! -name '*.yaml' ! -name '*.tbd' ! -name '*.s' ! -name '*.py' \
  -size -200k -exec cp {} fuzz/corpus/ \;
build-fuzz/tessel_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -artifact_prefix=fuzz/artifacts/ fuzz/corpus
