# shellcheck shell=sh disable=SC2154
# Helpers of the scripts that make and enter Debian roots (tools/dist.sh,
# tests/e2e/check_bare_debian.sh); sourced, with `me` set to the name their
# messages start with.

# A folder is only ever removed when nothing is mounted below it.
remove_tree() {
    if awk -v d="$1/" 'index($2 "/", d) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        echo "$me: something is mounted below $1; unmount it first" >&2
        exit 1
    fi
    rm -rf --one-file-system "$1"
}

# The first Debian archive (a URI ending in /debian, a suite without a dash)
# in this machine's apt sources, one-line or deb822.
mirror_from_sources() {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '$1 == "deb" {
                 i = 2
                 if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
                 if ($i ~ /\/debian\/?$/ && $(i + 1) !~ /-/) { print $i; exit }
             }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'function flush() {
                 if (types ~ /(^| )deb( |$)/ && enabled !~ /^(no|false)$/)
                     for (i = 1; i <= nu; i++)
                         if (uri[i] ~ /\/debian\/?$/ && suites ~ /(^| )[a-z]+( |$)/) { print uri[i]; exit }
                 types = ""; suites = ""; enabled = ""; nu = 0
             }
             /^[ \t]*#/ { next }
             /^[ \t]*$/ { flush(); next }
             tolower($1) == "types:" { $1 = ""; types = $0 }
             tolower($1) == "suites:" { $1 = ""; suites = $0 }
             tolower($1) == "enabled:" { enabled = tolower($2) }
             tolower($1) == "uris:" { for (i = 2; i <= NF; i++) uri[++nu] = $i }
             END { flush() }' "$f"
    done
}
