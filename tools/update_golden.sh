#!/bin/sh
# Regenerates the golden manifests of the fixtures' trees with the built binary.
# Only for a deliberate, reviewed change of the output: a refactor never needs it.
# Usage: tools/update_golden.sh [path/to/tessel]
set -eu
cd "$(dirname "$0")/.."
tessel=${1:-build/tessel}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The trees with plain listings are pinned whole; the default form's annotated listings
# (the files named *.s) on their own, for the fixtures that have listings.
rm -f tests/golden/*.manifest tests/golden/listings/*.manifest
mkdir -p tests/golden/listings
for fixture in $(sh tools/golden_fixtures.sh); do
  name=$(echo "$fixture" | tr / -)
  "$tessel" --plain-listings "fixtures/$fixture" -o "$scratch/$name" > /dev/null
  sh tools/tree_manifest.sh "$scratch/$name" > "tests/golden/$name.manifest"
  "$tessel" "fixtures/$fixture" -o "$scratch/$name.annotated" > /dev/null
  sh tools/tree_manifest.sh "$scratch/$name.annotated" | grep '\.s$' > "$scratch/listings" || true
  if [ -s "$scratch/listings" ]; then cp "$scratch/listings" "tests/golden/listings/$name.manifest"; fi
done
