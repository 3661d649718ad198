#!/usr/bin/env bash
# Files per second of harmola-tune (one worker, and one per processor) beside aubiopitch
# (yinfft) run once per file, over the example library and a synthesised library of 1,000 files.
# Usage: bench/tune_library.sh BUILD_DIR   (needs Debian's aubio-tools)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/examples"
"$build/harmola-examples" "$work/examples"
rm -f "$work/examples/README.txt"
mkdir -p "$work/library"
n=0
while [ "$n" -lt 1000 ]; do
    folder="$work/library/$n"
    mkdir -p "$folder"
    "$build/harmola-examples" "$folder"
    rm -f "$folder/README.txt"
    n=$((n + $(ls "$folder" | wc -l)))
done
# Keep exactly 1,000 files.
find "$work/library" -type f | sort | tail -n +1001 | xargs -r rm -f

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
rate() { echo "scale=1; $1 / $2" | bc -l; }

cores=$(nproc)
printf '%-10s %6s  %14s  %14s  %14s  %8s\n' library files "harmola -j 1" "harmola -j $cores" \
    "aubiopitch" "ratio"
for lib in examples library; do
    files=$(find "$work/$lib" -type f | wc -l)
    one=$(seconds "$build/harmola-tune" --csv -r -j 1 "$work/$lib")
    all=$(seconds "$build/harmola-tune" --csv -r -j "$cores" "$work/$lib")
    aubio=$(seconds sh -c "find '$work/$lib' -type f -name '*.wav' -print0 |
        xargs -0 -n 1 aubiopitch -p yinfft -i >/dev/null")
    wavs=$(find "$work/$lib" -type f -name '*.wav' | wc -l)
    printf '%-10s %6d  %10s f/s  %10s f/s  %10s f/s  %7sx\n' "$lib" "$files" \
        "$(rate "$files" "$one")" "$(rate "$files" "$all")" "$(rate "$wavs" "$aubio")" \
        "$(echo "scale=1; ($files / $one) / ($wavs / $aubio)" | bc -l)"
done
echo "(aubiopitch reads WAV files only: its rate counts the WAV files; ratio = harmola -j 1 / aubio)"
