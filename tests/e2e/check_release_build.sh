#!/bin/sh
# The release build as `make dist` makes it, in the Debian 11 root (GCC 10,
# CMake 3.18), and its archive checked: so that code the older compiler or
# library cannot build shows in the ordinary suite, not first in `make test`.
# Skipped (77) without root, which `make dist` needs.
# usage: check_release_build.sh OUT_DIR [CMAKE_OPTION...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the release build needs root"
    exit 77
fi
out=$1
shift
rm -rf "$out"
sh "$here/../../tools/dist.sh" "$out" "$@"
sh "$here/check_release.sh" "$out"/vorkel-*.zip "$out/unpacked"
