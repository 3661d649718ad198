#!/usr/bin/env bash
# The manual pages: `man -l` renders each without a warning, and each names every long option
# that its program's --help lists, so that page and program do not drift apart.
# Usage: man_test.sh MAN-FOLDER HARMOLA-HEADLESS HARMOLA-TUNE
set -uo pipefail
pages=$1
headless=$2
tune=$3
fail() {
    echo "FAIL: $*"
    exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/script" # harmola's --help ends before the script's first line
"$headless" "$work/script" --help >"$work/harmola.help" || fail "harmola --help"
"$tune" --help >"$work/harmola-tune.help" || fail "harmola-tune --help"
for name in harmola harmola-tune; do
    page=$pages/$name.1
    [ -f "$page" ] || fail "$page is missing"
    MANWIDTH=80 man -l --warnings "$page" >"$work/$name.txt" 2>"$work/$name.err" ||
        fail "man -l $page"
    [ -s "$work/$name.err" ] && fail "$page: $(cat "$work/$name.err")"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
        grep -qx "$section" "$work/$name.txt" || fail "$page has no $section"
    done
    for option in $(grep -oE -- '--[a-z][a-z0-9-]*' "$work/$name.help" | sort -u); do
        grep -qF -- "$option" "$work/$name.txt" || fail "$page does not name $option"
    done
done
echo "manual pages: passed"
