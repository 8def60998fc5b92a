#!/bin/sh
# The release archive as a user unpacks it into Resources/plugins/: its
# layout, a plug-in that loads with C library 2.31 (five exports, only the C
# library needed), tools that run and report the archive's version, no
# program that needs a symbol version above GLIBC_2.31, and a Windows
# plug-in that exports the five entry points and imports only from
# KERNEL32.dll, msvcrt.dll, WS2_32.dll (Winsock, for network ports) and, by
# the names in cmake/XPLM_64.def, XPLM_64.dll.
# usage: check_release.sh ARCHIVE DIR    unpack vorkel-<version>-linux-windows.zip into DIR
#                                        (emptied first)
#        check_release.sh --glibc FILE...  only the symbol version floor of each FILE
set -eu
floor=2.31
here=$(cd "$(dirname "$0")" && pwd)

# The DLLs a Windows binary imports from, and the names it imports from
# XPLM_64.dll, from objdump -p's import tables.
pe_imports() {
    objdump -p "$1" | awk '/DLL Name:/ { dll = $3; print "dll " dll; next }
        dll == "XPLM_64.dll" && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print "xplm " $3 }
        /^$/ { dll = "" }'
}

pe_exports() {
    objdump -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 }
        on && $1 ~ /^\[/ { print $NF }'
}

check_win_xpl() {
    f=$1
    got=$(pe_exports "$f" | sort | tr '\n' ' ')
    want="XPluginDisable XPluginEnable XPluginReceiveMessage XPluginStart XPluginStop "
    [ "$got" = "$want" ] || { echo "$f exports '$got', wanted '$want'"; exit 1; }
    dlls=$(pe_imports "$f" | sed -n 's/^dll //p' | sort -u | tr '\n' ' ')
    [ "$dlls" = "KERNEL32.dll WS2_32.dll XPLM_64.dll msvcrt.dll " ] || { echo "$f imports from: $dlls"; exit 1; }
    known=$(sed -n 's/^ *\(XPLM[A-Za-z0-9_]*\).*/\1/p' "$here/../../cmake/XPLM_64.def")
    for name in $(pe_imports "$f" | sed -n 's/^xplm //p'); do
        printf '%s\n' "$known" | grep -qx "$name" ||
            { echo "$f imports $name, which cmake/XPLM_64.def does not name"; exit 1; }
    done
    echo "$f: exports ok, imports from $dlls"
}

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
version=$(basename "$archive" -linux-windows.zip)
version=${version#vorkel-}
rm -rf "$dir"
mkdir -p "$dir"
(cd "$dir" && cmake -E tar xf "$archive")

for f in vorkel/64/lin.xpl vorkel/64/win.xpl vorkel.ini.example vorkel/INSTALL.txt vorkel/README.txt \
    vorkel/bin/vorkel-check vorkel/bin/vorkel-check.exe vorkel/examples/datarefs.txt; do
    [ -f "$dir/$f" ] || { echo "archive has no $f"; exit 1; }
done
top=$(cd "$dir" && ls -A | tr '\n' ' ')
[ "$top" = "vorkel vorkel.ini.example " ] || { echo "archive's top level: $top"; exit 1; }
grep -q "^vorkel $version:" "$dir/vorkel/INSTALL.txt" || { echo "INSTALL.txt names another version"; exit 1; }
# Every file of the archive that INSTALL.txt names is there, and the
# packages it names include the one that unpacks it.
for f in $(sed -n 's|^    \(vorkel[/.][^ ]*\)\( .*\)\{0,1\}$|\1|p' "$dir/vorkel/INSTALL.txt"); do
    [ -e "$dir/$f" ] || { echo "INSTALL.txt names $f, which the archive lacks"; exit 1; }
done
grep -q "vorkel/README.txt" "$dir/vorkel/INSTALL.txt" || { echo "INSTALL.txt does not name README.txt"; exit 1; }
grep -q "sudo apt install unzip " "$dir/vorkel/INSTALL.txt" || { echo "INSTALL.txt does not name unzip"; exit 1; }

sh "$here/check_exports.sh" "$dir/vorkel/64/lin.xpl" release
check_win_xpl "$dir/vorkel/64/win.xpl"

programs=$(find "$dir" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' sh {} \; -print | sort)
# shellcheck disable=SC2086
check_glibc $programs

# The Windows tools need nothing but the system's own DLLs.
for tool in "$dir"/vorkel/bin/*.exe; do
    dlls=$(pe_imports "$tool" | sed -n 's/^dll //p' | sort -u | tr '\n' ' ')
    for dll in $dlls; do
        case $dll in
            KERNEL32.dll | msvcrt.dll | ADVAPI32.dll | SETUPAPI.dll | WS2_32.dll) ;;
            *) echo "$tool imports from $dll"; exit 1 ;;
        esac
    done
    echo "$tool: imports from $dlls"
done
for tool in "$dir"/vorkel/bin/*; do
    case $tool in *.exe) continue ;; esac
    [ -x "$tool" ] || { echo "$tool is not executable"; exit 1; }
    got=$("$tool" --version 2>&1) || true
    [ "$got" = "$(basename "$tool") $version" ] || { echo "$tool --version: '$got', archive: $version"; exit 1; }
    # A README that a tool's help points to is the archive's.
    if "$tool" --help 2>&1 | grep -q README && ! "$tool" --help 2>&1 | grep -q "README.txt"; then
        echo "$tool --help points to a README the archive does not have (it has vorkel/README.txt)"; exit 1
    fi
done
# The example configuration reads without error (warnings are fine).
"$dir/vorkel/bin/vorkel-check" "$dir/vorkel.ini.example" >/dev/null || [ $? -eq 1 ] ||
    { echo "vorkel-check cannot read the archive's example"; exit 1; }
echo "release ok: $archive"
