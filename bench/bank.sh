#!/usr/bin/env bash
# Time and peak memory of harmola-tune -j 1 over the largest XM module (255 instruments of 16
# samples, bench/xm_bank), analysing only and writing every sample, beside the same run over one
# instrument's worth of it: a bank is read a sample at a time, so its memory is one sample's and
# its time grows with its samples alone.
# Usage: bench/bank.sh BUILD_DIR [POINTS]   (needs GNU time: Debian's time)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
points=${2:-4000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/xm_bank" "$work/bank.xm" "$points"
printf '%-28s %10s %10s %14s\n' "run" "samples" "seconds" "peak RSS (KiB)"
for args in "--exact" "" "--write --journal $work/run.hj"; do
    rm -f "$work/run.hj"
    /usr/bin/time -f '%e %M' -o "$work/time" "$build/harmola-tune" -j 1 --csv $args \
        "$work/bank.xm" >"$work/rows.csv" 2>/dev/null || true
    read -r seconds rss <"$work/time"
    rows=$(($(wc -l <"$work/rows.csv") - 1))
    printf '%-28s %10d %10s %14s\n' "${args:-precise}" "$rows" "$seconds" "$rss"
    [ -f "$work/run.hj" ] && "$build/harmola-tune" --undo "$work/run.hj" >/dev/null 2>&1
done
