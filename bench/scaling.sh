#!/usr/bin/env bash
# harmola-tune's scaling against the machine's: files per second at -j nproc over -j 1 (per
# processor) on a large library, four copies of the sound font's samples as WAV files (5,672
# files, bench/sf2_wavs), beside the same figure of nproc independent FFTW MEASURE loops
# (bench/limits_bench --only-scaling), each relative to its own single copy.
# Usage: bench/scaling.sh BUILD_DIR [SF2]   (needs bc; the sound font: bench/setup-accuracy)
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=$(cd "${1:-build}" && pwd)
sf2=${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/one"
"$build/bench/sf2_wavs" "$sf2" "$work/one" >/dev/null
for copy in 1 2 3 4; do
    cp -a "$work/one" "$work/library-$copy" # whole copies: a run takes a file once by its identity
done
rm -rf "$work/one"
files=$(find "$work" -type f | wc -l)


cores=$(nproc)
one=$(seconds "$build/harmola-tune" --csv --exact -r -j 1 "$work")
all=$(seconds "$build/harmola-tune" --csv --exact -r -j "$cores" "$work")
echo "harmola-tune over $files files: -j 1 $one s, -j $cores $all s:" \
    "$(echo "scale=2; $one / $all / $cores" | bc -l) of $cores times one"
"$build/bench/limits_bench" --only-scaling | grep -E '^(Model|N =)'
