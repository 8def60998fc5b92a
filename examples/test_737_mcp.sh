#!/bin/sh
# The 737 example cockpit: vorkel-check finds nothing to warn about against
# the example's own list of names, and its tour through the modes passes in
# vorkel-try, on the real plug-in.
# usage: examples/test_737_mcp.sh VORKEL_CHECK VORKEL_TRY
set -u
check=$1
try=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$("$check" -q --names "$here/737-mcp-names.txt" "$here/737-mcp.ini" 2>&1); rc=$?
[ $rc -eq 0 ] || { echo "FAIL: vorkel-check: exit $rc:"; echo "$out"; exit 1; }
exec "$try" "$here/737-mcp.ini" --datarefs "$here/737-mcp-datarefs.txt" \
    --script "$here/737-mcp-tour.txt"
