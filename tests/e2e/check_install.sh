#!/bin/sh
# `cmake --install` into an X-Plane folder: the plug-in lands in
# Resources/plugins/vorkel/64/, the example beside it, and a user's own
# vorkel.ini stays as it was. Every program installed into bin/ answers
# --version with its name and the project's version.
# usage: check_install.sh BUILD_DIR VERSION
set -e
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
mkdir -p "$prefix/Resources/plugins"
echo "; mine" >"$prefix/Resources/plugins/vorkel.ini"
cmake --install "$1" --prefix "$prefix" >/dev/null
test -f "$prefix/Resources/plugins/vorkel/64/lin.xpl" || { echo "no lin.xpl installed"; exit 1; }
test -f "$prefix/Resources/plugins/vorkel.ini.example" || { echo "no example installed"; exit 1; }
[ "$(cat "$prefix/Resources/plugins/vorkel.ini")" = "; mine" ] || { echo "vorkel.ini overwritten"; exit 1; }
for tool in "$prefix"/bin/*; do
    [ -e "$tool" ] || continue
    want="$(basename "$tool") $2"
    got=$("$tool" --version 2>&1) || true
    [ "$got" = "$want" ] || { echo "$tool --version: '$got', wanted '$want'"; exit 1; }
done
echo "install ok"
