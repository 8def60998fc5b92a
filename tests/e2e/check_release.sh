#!/bin/sh
# The release archive as a user unpacks it into Resources/plugins/: its
# layout, a plug-in that loads with C library 2.31 (five exports, only the C
# library needed), tools that run and report the archive's version, and no
# program that needs a symbol version above GLIBC_2.31.
# usage: check_release.sh ARCHIVE DIR    unpack vorkel-<version>.zip into DIR (emptied first)
#        check_release.sh --glibc FILE...  only the symbol version floor of each FILE
set -eu
floor=2.31
here=$(cd "$(dirname "$0")" && pwd)

check_glibc() {
    status=0
    for f in "$@"; do
        top=$(objdump -T "$f" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
        if [ -z "$top" ]; then
            echo "$f: no GLIBC_ symbol versions at all"; status=1
        elif [ "$(printf '%s\n%s\n' "$floor" "$top" | sort -V | tail -n 1)" != "$floor" ]; then
            echo "$f: needs GLIBC_$top, above GLIBC_$floor"; status=1
        else
            echo "$f: highest GLIBC_$top"
        fi
    done
    return $status
}

if [ "$1" = "--glibc" ]; then
    shift
    check_glibc "$@"
    exit
fi

archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$2
version=$(basename "$archive" .zip)
version=${version#vorkel-}
rm -rf "$dir"
mkdir -p "$dir"
(cd "$dir" && cmake -E tar xf "$archive")

for f in vorkel/64/lin.xpl vorkel.ini.example vorkel/INSTALL.txt vorkel/bin/vorkel-check \
    vorkel/examples/datarefs.txt; do
    [ -f "$dir/$f" ] || { echo "archive has no $f"; exit 1; }
done
top=$(cd "$dir" && ls -A | tr '\n' ' ')
[ "$top" = "vorkel vorkel.ini.example " ] || { echo "archive's top level: $top"; exit 1; }
grep -q "^vorkel $version:" "$dir/vorkel/INSTALL.txt" || { echo "INSTALL.txt names another version"; exit 1; }

sh "$here/check_exports.sh" "$dir/vorkel/64/lin.xpl" release

programs=$(find "$dir" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' sh {} \; -print | sort)
# shellcheck disable=SC2086
check_glibc $programs

for tool in "$dir"/vorkel/bin/*; do
    [ -x "$tool" ] || { echo "$tool is not executable"; exit 1; }
    got=$("$tool" --version 2>&1) || true
    [ "$got" = "$(basename "$tool") $version" ] || { echo "$tool --version: '$got', archive: $version"; exit 1; }
done
# The example configuration reads without error (warnings are fine).
"$dir/vorkel/bin/vorkel-check" "$dir/vorkel.ini.example" >/dev/null || [ $? -eq 1 ] ||
    { echo "vorkel-check cannot read the archive's example"; exit 1; }
echo "release ok: $archive"
