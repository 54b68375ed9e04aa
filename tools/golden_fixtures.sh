#!/bin/sh
# Lists the fixtures whose trees are pinned by golden manifests (paths under fixtures/).
set -eu
cd "$(dirname "$0")/../fixtures"
find elf macho archive go rust -maxdepth 1 -type f ! -name '*.sh' ! -name '*.py' ! -name '*.c' ! -name '*.cpp' ! -name '*.yaml' \
  ! -name '*.s' ! -name '*.txt' | LC_ALL=C sort
