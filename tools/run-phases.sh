#!/bin/sh
# Runs the phases of `make test` (or `make check`'s one) one after another, every phase to its end
# even when an earlier one failed, then prints one line for each phase (its
# tests and its result) and a last line with the verdict. Exits 1 when any
# phase failed. What a phase prints is shown as it comes, ctest's closing
# lines included.
#
# The phases run with a temporary folder of their own (TMPDIR, and
# TMUX_TMPDIR for the panel's screen tests), removed at the end, so that a
# test that is killed leaves nothing behind in /tmp.
#
# The phases also run with pseudo-terminals of their own: a devpts instance
# of their own mounted on /dev/pts in a mount namespace of their own, which
# goes with the run. A program elsewhere that opens /dev/pts/N by name (a
# simulator or a tool left running) never meets a test's panel, and the
# tests never open a terminal of someone else's. That needs the right to
# mount (root); without it the phases use the machine's, as one line says.
#
# usage: tools/run-phases.sh MAKE NAME:TARGET...
set -u
if [ -z "${VORKEL_PHASES_NAMESPACE:-}" ] &&
    unshare --mount --propagation private true 2>/dev/null; then
    VORKEL_PHASES_NAMESPACE=1 exec unshare --mount --propagation private sh "$0" "$@"
fi
if [ "${VORKEL_PHASES_NAMESPACE:-}" = 1 ] &&
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts /dev/pts &&
    mount --bind /dev/pts/ptmx /dev/ptmx; then
    echo "run-phases: the tests' pseudo-terminals are their own (a devpts of their own on /dev/pts)"
else
    echo "run-phases: the tests use the machine's pseudo-terminals (a devpts of their own needs root): a program that opens /dev/pts/N may meet their panels"
fi
unset VORKEL_PHASES_NAMESPACE
make=$1
shift

work=$(mktemp -d /tmp/vorkel-test-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
# Open to every user as /tmp is: some tests run a program as another user.
mkdir "$work/tmp" && chmod 755 "$work" && chmod 1777 "$work/tmp"

# What the phase's output says of its tests, in a few words.
counts() {
    awk '
        # The Windows programs end their lines with CR LF.
        { sub(/\r$/, "") }
        # ctest: its closing line, and the tests it did not run.
        /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ {
            ctest = 1; failed += $4; total += $NF
        }
        /^[ \t]*[0-9]+ - .*\((Skipped|Disabled)\)$/ { not_run++ }
        # A GoogleTest program run on its own (the Windows tests).
        /^\[==========\] [0-9]+ tests? from .* ran/ { gtest = 1; g_total += $2 }
        /^\[  FAILED  \] [0-9]+ tests?, listed below/ { g_failed += $4 }
        /^\[  SKIPPED \] [0-9]+ tests?/ { g_skipped += $4 }
        # The fuzz targets.
        /^fuzz_[a-z_]+: [0-9]+s$/ { targets++; seconds = $2 }
        /stat::number_of_executed_units:/ { runs += $NF }
        /^[a-z-]+ skipped: / { sub(/^[a-z-]+ skipped: /, ""); skipped = $0 }
        # A phase that says what it did in a line of its own.
        /^[a-z-]+ summary: / { sub(/^[a-z-]+ summary: /, ""); said = $0 }
        END {
            if (ctest) {
                text = total " tests"
                if (failed) text = text ", " failed " failed"
                if (not_run) text = text ", " not_run " not run"
            } else if (gtest) {
                text = g_total " tests"
                if (g_failed) text = text ", " g_failed " failed"
                if (g_skipped) text = text ", " g_skipped " not run"
            } else if (targets) {
                text = targets " targets, " seconds " each, " runs " runs"
            } else if (skipped != "") {
                text = "not run: " skipped
            } else if (said != "") {
                text = said
            }
            print text
        }' "$1"
}

# The first few tests that failed in a phase's output: the names ctest
# lists, else those of a GoogleTest program, else the checks' FAIL lines,
# else the first error (a build that stopped, say).
failures() {
    awk '
        { sub(/\r$/, "") }
        function add(kind, name) {
            if (seen[kind, name]++) return
            n[kind]++
            if (n[kind] <= 3) list[kind] = list[kind] (n[kind] > 1 ? ", " : "") name
        }
        /^The following tests FAILED:/ { in_list = 1; next }
        in_list && /^[ \t]+[0-9]+ - / { sub(/^[ \t]+[0-9]+ - /, ""); add("ctest", $0); next }
        { in_list = 0 }
        /^\[  FAILED  \] [A-Za-z_0-9\/]+\.[A-Za-z_0-9\/]+/ { add("gtest", $4) }
        /^FAIL: / { sub(/^FAIL: /, ""); add("check", substr($0, 1, 100)) }
        !error && /: error: / { error = substr($0, 1, 100) }
        !make_error && /^make(\[[0-9]+\])?: \*\*\* / { make_error = substr($0, 1, 100) }
        END {
            for (k = 1; k <= 3; k++) {
                kind = k == 1 ? "ctest" : k == 2 ? "gtest" : "check"
                if (n[kind]) {
                    text = list[kind]
                    if (n[kind] > 3) text = text ", and " n[kind] - 3 " more"
                    print text
                    exit
                }
            }
            if (error != "") print error
            else if (make_error != "") print make_error
        }' "$1"
}

summary=""
ran=""
failed=""
skipped=""
for phase in "$@"; do
    name=${phase%%:*}
    target=${phase#*:}
    out="$work/$name.out"
    start=$(date +%s)
    # A phase that needs an earlier one (dist-test needs the Windows build)
    # does not run it again.
    # shellcheck disable=SC2086
    { TMPDIR="$work/tmp" TMUX_TMPDIR="$work/tmp" "$make" --no-print-directory $ran "$target" 2>&1
      echo $? >"$work/$name.rc"; } | tee "$out"
    rc=$(cat "$work/$name.rc" 2>/dev/null || echo 1)
    took=$(( $(date +%s) - start ))
    what=$(counts "$out")
    if [ "$rc" -ne 0 ]; then
        result="FAILED"
        failed="$failed $name"
    elif grep -q "^[a-z-]* skipped: " "$out"; then
        result="skipped"
        skipped="$skipped $name"
    else
        result="passed"
    fi
    line=$(printf '%-10s %-8s %-44s %dm%02ds' "$name" "$result" "$what" $((took / 60)) $((took % 60)))
    summary="$summary$line
"
    if [ "$result" = "FAILED" ]; then
        which=$(failures "$out")
        [ -z "$which" ] || summary="$summary           failed: $which
"
    fi
    ran="$ran -o $target"
done

echo
echo "== every phase =="
printf '%s' "$summary"
if [ -n "$failed" ]; then
    echo "FAILED phases:$failed"
    exit 1
fi
if [ -n "$skipped" ]; then
    echo "passed, but skipped:$skipped (the reason is on its line above)"
else
    echo "every phase passed"
fi
