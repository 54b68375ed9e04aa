#!/bin/sh
# Installs the Debian packages the build needs, only when some are missing.
# Usage (as root): sh tools/install-deps.sh [extra packages...]
set -eu
packages="cmake ninja-build g++ pkg-config libcapstone-dev libcli11-dev libgtest-dev libfuse3-dev fuse3 libssl-dev llvm-16-dev libzstd-dev zlib1g-dev libsqlite3-dev $*"
missing=""
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $package"
done
if [ -n "$missing" ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
