#!/bin/sh
# The front door for a machine that has no make yet, such as a bare Debian
# 12: `sh make.sh demo` and `sh make.sh test` install make when it is
# missing (as root) and then run `make demo` and `make test` in this tree,
# which install the rest of what they need. Any make target and variable
# may be given, as to make itself.
set -eu
cd "$(dirname "$0")"
if ! command -v make >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "make.sh: make is missing: run this once as root (it installs make, then what the target needs), or install make with apt-get" >&2
        exit 1
    fi
    sh tools/install-deps.sh make
fi
exec make "$@"
