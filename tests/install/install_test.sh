#!/usr/bin/env bash
# A fresh install under a temporary prefix, as a new user would have it: the programs linked
# into bin/ run from anywhere and find their resource file; the icons, the desktop entry and
# the manual pages are where a desktop and man look for them.
# Usage: install_test.sh BUILD-FOLDER WINDOW(ON|OFF)
set -uo pipefail
build=$1
window=$2
fail() {
    echo "FAIL: $*"
    exit 1
}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
for _ in 1 2; do # a second install over the first replaces its links
    cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
        fail "cmake --install: $(cat "$prefix/install.log")"
done
programs=(harmola-tune harmola-headless)
[ "$window" = ON ] && programs+=(harmola)
for name in "${programs[@]}"; do
    link=$prefix/bin/$name
    [ -L "$link" ] || fail "bin/$name is not a link"
    [ "$(readlink -f "$link")" = "$(readlink -f "$prefix/lib/harmola/$name")" ] ||
        fail "bin/$name points to $(readlink "$link")"
    [ -x "$prefix/lib/harmola/$name" ] || fail "lib/harmola/$name is missing"
done
cd /
PATH=$prefix/bin:$PATH
[ "$(harmola-tune --version)" = "harmola-tune 1.0" ] || fail "harmola-tune --version"
# harmola-headless finds harmola.res beside its real path: the file selector comes up.
printf 'text %s/selector.txt\nkey Esc\n' "$prefix" >"$prefix/script"
harmola-headless "$prefix/script" >/dev/null 2>"$prefix/err" || fail "harmola-headless: $(cat "$prefix/err")"
grep -q "Directory of" "$prefix/selector.txt" || fail "no file selector"
if [ "$window" = ON ]; then
    [ "$(env -u DISPLAY -u WAYLAND_DISPLAY harmola --version)" = "harmola 1.0" ] ||
        fail "harmola --version"
fi
for size in 16 22 24 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/harmola.png
    [ -f "$icon" ] || fail "no icon of $size pixels"
    # The PNG header: width and height as 32-bit big-endian numbers at bytes 16 and 20.
    dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
    [ "$dims" = "${size}x${size}" ] || fail "the $size-pixel icon is $dims"
done
entry=$prefix/share/applications/harmola.desktop
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate"
for page in harmola harmola-tune; do
    file=$prefix/share/man/man1/$page.1
    [ -f "$file" ] || fail "no manual page $page.1"
    man -l "$file" 2>&1 | grep -q "^NAME" || fail "man -l $file"
done
echo "install: passed"
