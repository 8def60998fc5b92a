#!/bin/sh
# The plug-in binary exports exactly the five entry points and, unless built
# with sanitizers, needs nothing but the C library at load time.
# usage: check_exports.sh PLUGIN [sanitized]
set -e
plugin=$1
got=$(nm -D --defined-only "$plugin" | awk '{print $3}' | sort | tr '\n' ' ')
want="XPluginDisable XPluginEnable XPluginReceiveMessage XPluginStart XPluginStop "
if [ "$got" != "$want" ]; then
    echo "exports: '$got'"; echo "wanted:  '$want'"; exit 1
fi
undefined=$(nm -D --undefined-only "$plugin" | awk '{print $2}' | grep '^XPLM' | sort | tr '\n' ' ')
[ -n "$undefined" ] || { echo "no simulator functions left for the host to provide"; exit 1; }
if [ "${2:-}" != "sanitized" ]; then
    needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
    for lib in $needed; do
        case $lib in
            libc.so.*|libm.so.*|ld-linux*) ;;
            *) echo "needs $lib at load time (needed: $needed)"; exit 1 ;;
        esac
    done
fi
echo "exports ok: $got"
