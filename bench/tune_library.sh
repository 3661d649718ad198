#!/usr/bin/env bash
# Files per second of harmola-tune (one worker, and one per processor; the exact analysis alone,
# --exact, and with the precise estimate, its default) beside aubiopitch (yinfft) run once per
# file, over the example library, a synthesised library of 1,000 copies of the examples, and a
# real library: every sample of the sound font of the accuracy benchmark written as a WAV file
# (bench/sf2_wavs).
# Usage: bench/tune_library.sh BUILD_DIR [SF2]
#   (needs Debian's aubio-tools and bc; the sound font: bench/setup-accuracy)
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=$(cd "${1:-build}" && pwd)
sf2=${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/examples"
"$build/harmola-examples" "$work/examples" >/dev/null
rm -f "$work/examples/README.txt"
examples_library "$build" "$work/synthesised" 1000
libraries="examples synthesised"
if [ -f "$sf2" ]; then
    mkdir -p "$work/soundfont"
    "$build/bench/sf2_wavs" "$sf2" "$work/soundfont" >/dev/null
    libraries="$libraries soundfont"
else
    echo "(no sound font at $sf2: bench/setup-accuracy installs it; the real library is left out)"
fi

rate() { echo "scale=1; $1 / $2" | bc -l; }

cores=$(nproc)
printf '%-12s %6s %12s %12s %12s %12s %8s %8s %9s\n' library files "-j 1" "-j $cores" \
    "precise -j1" "aubiopitch" "vs aubio" "scaling" "precise+"
for lib in $libraries; do
    files=$(find "$work/$lib" -type f | wc -l)
    one=$(seconds "$build/harmola-tune" --csv --exact -r -j 1 "$work/$lib")
    all=$(seconds "$build/harmola-tune" --csv --exact -r -j "$cores" "$work/$lib")
    precise=$(seconds "$build/harmola-tune" --csv -r -j 1 --precise "$work/$lib")
    # aubiopitch once, not three times: it takes minutes over a large library.
    t0=$(date +%s.%N)
    find "$work/$lib" -type f -name '*.wav' -print0 |
        xargs -0 -n 1 aubiopitch -p yinfft -i >/dev/null 2>&1 || true
    t1=$(date +%s.%N)
    aubio=$(echo "$t1 - $t0" | bc -l)
    wavs=$(find "$work/$lib" -type f -name '*.wav' | wc -l)
    printf '%-12s %6d %12s %12s %12s %12s %7sx %7sx %8s%%\n' "$lib" "$files" \
        "$(rate "$files" "$one")" "$(rate "$files" "$all")" "$(rate "$files" "$precise")" \
        "$(rate "$wavs" "$aubio")" \
        "$(echo "scale=1; ($files / $one) / ($wavs / $aubio)" | bc -l)" \
        "$(echo "scale=2; $one / $all" | bc -l)" \
        "$(echo "scale=0; 100 * ($precise - $one) / $one" | bc -l)"
done
echo "(files per second; aubiopitch reads WAV files only, so its rate counts those; vs aubio ="
echo " harmola-tune -j 1 over aubiopitch; scaling = -j $cores over -j 1, against $cores cores;"
echo " precise+ = the time --precise adds to the exact analysis's run at -j 1)"
