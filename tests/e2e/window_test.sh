#!/usr/bin/env bash
# The window backend end to end under Xvfb: choose a file with the keyboard, let it tune, save with
# a click, leave with Esc; short clicks that must each be taken; and closing the window, which
# leads the program out through Back and the file selector.
# Usage: window_test.sh HARMOLA EXAMPLE-MAKER CLOSE-WINDOW
set -euo pipefail
harmola=$1
examples=$2
close_window=$3
. "$(dirname "$0")/xvfb.sh"

mkdir "$work/files"
"$examples" "$work/files" || fail "example maker"
cd "$work/files"
find . -maxdepth 1 -type f ! -name blip.wav ! -name kit.xi -delete
cp blip.wav blip.orig
cp kit.xi kit.orig

# Starts harmola, finds its window, gives it the focus; sets wid and factor.
start() {
    "$harmola" >out.txt 2>err.txt &
    pid=$!
    wid=$(timeout 10 xdotool search --sync --name '^Harmola 1.0$' | head -n 1) ||
        fail "no window"
    xdotool windowfocus --sync "$wid"
    width=$(xdotool getwindowgeometry --shell "$wid" | sed -n 's/^WIDTH=//p')
    factor=$((width / 640))
    [ "$factor" -ge 1 ] || fail "window width $width"
    sleep 0.5
}
# click X Y [short]: a left click at a screen pixel of the program.
click() {
    xdotool mousemove --window "$wid" $(($1 * factor + factor / 2)) $(($2 * factor + factor / 2))
    sleep 0.2
    if [ "${3:-}" = short ]; then
        xdotool mousedown 1 mouseup 1  # press and release within a few milliseconds
    else
        xdotool click 1
    fi
}
# 1. The listing is "..", blip.wav, kit.xi: choose blip.wav, tune, save, leave.
start
xdotool key Down Return
sleep 2
click 550 36
sleep 1
xdotool key Escape
ended
cmp -s blip.wav blip.orig && fail "blip.wav not saved"
[ "$(stat -c %s blip.wav)" = "$(stat -c %s blip.orig)" ] || fail "blip.wav changed its length"
differ=$( (cmp -l blip.wav blip.orig || true) | awk '{print $1 - 1}' | tr '\n' ' ')
for offset in $differ; do
    [ "$offset" -ge 24 ] && [ "$offset" -le 31 ] || fail "byte $offset of blip.wav changed"
done

# 2. kit.xi: two short clicks on Next tune samples 2 and 3 (1 is empty); only then does Save
# write the file.
start
xdotool key Down Down Return
sleep 1.5
click 614 56 short
sleep 1.5
click 614 56 short
sleep 1.5
click 550 36
sleep 1
xdotool key Escape
ended
cmp -s kit.xi kit.orig && fail "a short click was lost: kit.xi not saved"
cp kit.xi kit.saved

# 3. Closing the window on the sample screen: out through Back (nothing saved) and the file
# selector, with the closing text.
start
xdotool key Down Down Return
sleep 1.5
"$close_window" "$wid" || fail "could not ask the window to close"
ended
cmp -s kit.xi kit.saved || fail "closing the window changed kit.xi"

# 4. Closing the window at the file selector.
start
"$close_window" "$wid" || fail "could not ask the window to close"
ended
echo "window end to end: passed"
