#!/bin/sh
# Regenerates the golden manifests of the fixtures' trees with the built binary.
# Only for a deliberate, reviewed change of the output: a refactor never needs it.
# Usage: tools/update_golden.sh [path/to/tessel]
set -eu
cd "$(dirname "$0")/.."
tessel=${1:-build/tessel}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rm -f tests/golden/*.manifest
for fixture in $(sh tools/golden_fixtures.sh); do
  name=$(echo "$fixture" | tr / -)
  "$tessel" --plain-listings "fixtures/$fixture" -o "$scratch/$name" > /dev/null
  sh tools/tree_manifest.sh "$scratch/$name" > "tests/golden/$name.manifest"
done
