#!/bin/sh
# Two rules of src/ that the compiler does not see:
# - no include cycle between its modules (a module is X.h with X.cpp; one
#   includes another when either file includes the other's header);
# - only simulator.cpp calls the simulator's functions (xplm.h): every other
#   module calls the simulator through simulator.h.
# usage: check_src_layout.sh SRC
src=${1:?usage: check_src_layout.sh SRC}
status=0

# "A B" for every module A that includes module B's header.
edges=$(for file in "$src"/*.h "$src"/*.cpp; do
    module=$(basename "$file" | sed 's/\.[a-z]*$//')
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"/]*\)\.h".*/\1/p' "$file" |
        while read -r included; do
            if [ "$included" != "$module" ] && [ -f "$src/$included.h" ]; then
                echo "$module $included"
            fi
        done
done | sort -u)
if ! loop=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null) || [ -n "$loop" ]; then
    echo "modules of $src include each other in a cycle:"
    printf '%s\n' "$loop"
    status=1
fi

# SDK calls outside the seam, with string literals and line comments left out.
calls=$(for file in "$src"/*.h "$src"/*.cpp; do
    case $(basename "$file") in xplm.h | simulator.cpp) continue ;; esac
    sed -e 's/"\([^"\\]\|\\.\)*"//g' -e 's|//.*||' "$file" |
        grep -n 'XPLM[A-Z][A-Za-z]*[[:space:]]*(' | sed "s|^|$(basename "$file"):|"
done)
if [ -n "$calls" ]; then
    echo "the simulator called beside simulator.cpp:"
    printf '%s\n' "$calls"
    status=1
fi
exit $status
