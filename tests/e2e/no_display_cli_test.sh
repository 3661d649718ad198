#!/usr/bin/env bash
# harmola without a display: the help, the version, a usage error and a missing file print and
# end, with their statuses, before any window would open.
# Usage: no_display_cli_test.sh HARMOLA
set -uo pipefail
harmola=$1
fail() {
    echo "FAIL: $*"
    exit 1
}
run() { # run ARGS...: sets out, err, status
    local files
    files=$(mktemp -d)
    env -u DISPLAY -u WAYLAND_DISPLAY "$harmola" "$@" >"$files/out" 2>"$files/err"
    status=$?
    out=$(cat "$files/out")
    err=$(cat "$files/err")
    rm -rf "$files"
}
# One case a line, "ARGS;STATUS;FIRST LINE OF STDOUT;OF STDERR".
while IFS=';' read -r args want_status want_out want_err; do
    # shellcheck disable=SC2086
    run $args
    [ "$status" = "$want_status" ] || fail "$args: status $status, not $want_status"
    [ "$(head -n 1 <<<"$out")" = "$want_out" ] || fail "$args: stdout starts '$(head -n 1 <<<"$out")'"
    [ "$(head -n 1 <<<"$err")" = "$want_err" ] || fail "$args: stderr starts '$(head -n 1 <<<"$err")'"
done <<'CASES'
--help;0;Usage: harmola [OPTION]... [FOLDER | FILE];
-h;0;Usage: harmola [OPTION]... [FOLDER | FILE];
--version;0;harmola 1.0;
--bogus;2;;harmola: unrecognized option '--bogus'
/nonexistent/nosuch.wav;1;;harmola: /nonexistent/nosuch.wav: No such file or directory
CASES
echo "no display, no window: passed"
