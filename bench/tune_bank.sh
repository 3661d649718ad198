#!/usr/bin/env bash
# A SoundFont read and analysed as a bank against the same samples as WAV files: harmola-tune
# --csv --exact at -j 1 over the bank, and over every sample of it written as a 16-bit mono WAV
# file by bench/sf2_wavs (the real library of bench/tune_library.sh). The goal: the bank takes at
# most 1.5 times the WAV files' time.
# Usage: bench/tune_bank.sh BUILD_DIR [SF2]   (the sound font: bench/setup-accuracy)
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=$(cd "${1:-build}" && pwd)
sf2=${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
if [ ! -f "$sf2" ]; then
    echo "no sound font at $sf2: bench/setup-accuracy installs it" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/wavs"
"$build/bench/sf2_wavs" "$sf2" "$work/wavs" >/dev/null
cp "$sf2" "$work/bank.sf2" # read only, but a copy keeps its page cache apart from the WAVs'


files=$(find "$work/wavs" -type f | wc -l)
rows=$({ "$build/harmola-tune" --csv --exact "$work/bank.sf2" 2>/dev/null || true; } | tail -n +2 | wc -l)
printf '%-22s %8s %10s %10s\n' run samples seconds ratio
for mode in --exact --precise; do
    wav=$(seconds "$build/harmola-tune" --csv "$mode" -r -j 1 "$work/wavs")
    bank=$(seconds "$build/harmola-tune" --csv "$mode" -j 1 "$work/bank.sf2")
    printf '%-22s %8d %10.2f\n' "WAV files $mode" "$files" "$wav"
    printf '%-22s %8d %10.2f %9.2fx\n' "bank $mode" "$rows" "$bank" \
        "$(echo "$bank / $wav" | bc -l)"
done
echo "(ratio = the bank's time over the WAV files'; goal at most 1.5x)"
