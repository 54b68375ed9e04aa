#!/bin/sh
# Prints the manifest of the tree under DIR: every directory, every file's size and
# every file's SHA-256, one line each, sorted bytewise:
#   d PATH / s SIZE PATH / h SHA256 PATH
# Usage: tools/tree_manifest.sh DIR
set -eu
cd "$1"
{
  find . -mindepth 1 -type d -printf 'd %P\n'
  find . -type f -printf 's %s %P\n'
  find . -type f -printf '%P\0' | xargs -0 -r sha256sum -- | sed 's/^\\\{0,1\}\([0-9a-f]*\)  /h \1 /'
} | LC_ALL=C sort
