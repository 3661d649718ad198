#!/usr/bin/env bash
# The window backend's sound under Xvfb, through SDL's disk audio driver (16-bit mono points at
# the device's 48000 Hz, written to a file that each opening of the device starts again): Space
# plays the tone at its own pitch, T as tuned (C-4), R the reference C-4; the device is opened on
# first use and closed once the sound has ended. Without an audio device the keys do nothing but
# one line on stderr.
# Usage: window_sound_test.sh HARMOLA
set -euo pipefail
harmola=$1
. "$(dirname "$0")/xvfb.sh"

mkdir "$work/files"
cd "$work/files"
sox -n -r 22050 -b 16 -c 1 tone.wav synth 1 sine 440 vol 0.5 || fail "sox"
audio=$work/audio.raw

# Starts harmola on the file selector (listing "..", tone.wav), chooses the tone, lets it tune.
start() {
    "$harmola" >out.txt 2>err.txt &
    pid=$!
    wid=$(timeout 10 xdotool search --sync --name '^Harmola 1.0$' | head -n 1) ||
        fail "no window"
    xdotool windowfocus --sync "$wid"
    sleep 0.5
    xdotool key Down Return
    sleep 2
}
threads() { ls "/proc/$pid/task" | wc -l; }
# Waits until the process has its threads of before the sound again: the device is closed.
await_quiet() {
    for _ in $(seq 100); do
        [ "$(threads)" -le "$1" ] && return 0
        sleep 0.1
    done
    fail "the audio device stayed open after the sound ($(threads) threads, $1 before)"
}
# The frequency of the tone in the audio file from its rising zero crossings.
frequency() {
    od -An -v -t d2 -w2 "$1" | awk '
        { v = $1 + 0 }
        v < -100 { armed = 1 }
        armed && v >= 0 { if (n == 0) first = NR; last = NR; n++; armed = 0 }
        END { if (n < 2) print 0; else printf "%.3f\n", (n - 1) * 48000 / (last - first) }'
}
# near VALUE WANTED: within 1 %.
near() { awk -v v="$1" -v w="$2" 'BEGIN { exit !(v > w * 0.99 && v < w * 1.01) }'; }
finish() {
    xdotool key Escape # Back
    sleep 0.5
    xdotool key Escape # out of the file selector
    ended
}

# 1. Space, T and R, each heard at the device's rate once the sound has ended.
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$audio
start
[ -e "$audio" ] && fail "the audio device was opened before a sound"
quiet=$(threads)
for case in "space 440" "t 261.6255653" "r 261.6255653"; do
    set -- $case
    xdotool key "$1"
    sleep 0.5
    [ "$(threads)" -gt "$quiet" ] || fail "$1: no audio thread while the sound plays"
    await_quiet "$quiet"
    [ -s "$audio" ] || fail "$1: no audio written"
    heard=$(frequency "$audio")
    near "$heard" "$2" || fail "$1: heard $heard Hz, not $2 Hz"
    echo "$1: $heard Hz"
done
finish
[ "$(grep -vc '^CRITICAL:' err.txt)" -eq 0 ] || fail "messages on stderr"

# 2. No audio device: one line on stderr, and the program goes on.
rm -f "$audio"
export SDL_AUDIODRIVER=no-such-driver
start
xdotool key space r space
sleep 1
finish
[ "$(grep -c '^harmola: no sound: ' err.txt)" -eq 1 ] || fail "not one line for the missing device"
[ -e "$audio" ] && fail "a sound written without a device"
echo "window sound: passed"
