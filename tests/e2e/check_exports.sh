#!/bin/sh
# The plug-in binary exports exactly the five entry points and, unless built
# with sanitizers, needs nothing but the C library at load time. A release
# binary needs libc.so.6 and the loader and, as every threaded program built
# for a C library older than 2.34 does, libpthread.so.0, and for its network
# ports' lookups libanl.so.1 (both part of the same C library; from 2.34 on
# empty stand-ins), and nothing else.
# usage: check_exports.sh PLUGIN [sanitized|release]
set -e
plugin=$1
got=$(nm -D --defined-only "$plugin" | awk '{print $3}' | sort | tr '\n' ' ')
want="XPluginDisable XPluginEnable XPluginReceiveMessage XPluginStart XPluginStop "
if [ "$got" != "$want" ]; then
    echo "exports: '$got'"; echo "wanted:  '$want'"; exit 1
fi
undefined=$(nm -D --undefined-only "$plugin" | awk '{print $2}' | grep '^XPLM' | sort | tr '\n' ' ')
[ -n "$undefined" ] || { echo "no simulator functions left for the host to provide"; exit 1; }
mode=${2:-}
if [ "$mode" != "sanitized" ]; then
    needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
    for lib in $needed; do
        case $mode:$lib in
            release:libc.so.6|release:libpthread.so.0|release:libanl.so.1|release:ld-linux-x86-64.so.2) ;;
            release:*) echo "needs $lib at load time (needed: $needed)"; exit 1 ;;
            *:libc.so.*|*:libm.so.*|*:ld-linux*) ;;
            *) echo "needs $lib at load time (needed: $needed)"; exit 1 ;;
        esac
    done
fi
echo "exports ok: $got"
