#!/bin/sh
# vorkel-check on things that are no regular file of sensible size: each is
# reported with its reason and exit status 2, at once (a pipe without a
# writer or a device must not hold the checker up).
# usage: odd_files.sh VORKEL_CHECK
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p Resources/plugins folder/vorkel.ini
mkfifo pipe.ini
ln -s /dev/zero zero.ini
ln -s /proc/self/mem unreadable.ini
truncate -s 2M big.ini
failed=0
check() {
    out=$(timeout 10 "$tool" "$1")
    status=$?
    case "$out" in
    *"cannot be read: $2"*) ;;
    *) echo "$1: expected \"$2\", got: $out"; failed=1 ;;
    esac
    [ "$status" -eq 2 ] || { echo "$1: exit status $status, not 2"; failed=1; }
}
check pipe.ini "a named pipe, not a file"
check zero.ini "a device, not a file"
check folder "a directory, not a file"
check unreadable.ini "read failed: "
check big.ini "2097152 bytes, more than the 1 MiB"
check missing.ini "open failed: No such file or directory"
# X-Plane's lists: a missing one says why, a pipe is no list.
for list in --datarefs --commands; do
    for bad in "pipe.ini|not a file" "missing.txt|No such file or directory"; do
        out=$(timeout 10 "$tool" "$list" "${bad%%|*}" big.ini 2>&1)
        status=$?
        case "$out" in
        *"${bad%%|*}: cannot be read: ${bad#*|}"*) ;;
        *) echo "$list ${bad%%|*}: expected \"${bad#*|}\", got: $out"; failed=1 ;;
        esac
        [ "$status" -eq 2 ] || { echo "$list ${bad%%|*}: exit status $status, not 2"; failed=1; }
    done
done
exit $failed
