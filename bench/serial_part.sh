#!/usr/bin/env bash
# The serial part of a parallel run: harmola-tune over a library of 1,000 small files (copies of
# the examples) at -j 1 and at -j nproc, each the best of RUNS runs (the machine is shared),
# against the allowance of 1.5 x the -j 1 time / nproc + 5 ms. With a second build, the same for
# it, its runs taking turns with the first's so that both meet the same load.
# Usage: [RUNS=15] bench/serial_part.sh BUILD_DIR [BEFORE_BUILD_DIR]   (needs bc)
set -euo pipefail
. "$(dirname "$0")/common.sh"
builds=("$(cd "${1:-build}" && pwd)")
if [ -n "${2:-}" ]; then builds+=("$(cd "$2" && pwd)"); fi
runs=${RUNS:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

examples_library "${builds[0]}" "$work/library" 1000

now() { date +%s.%N; }
cores=$(nproc)
declare -A best
for b in "${!builds[@]}"; do
    # The first run warms the page cache, and says whether the program runs at all.
    "${builds[$b]}/harmola-tune" --csv --exact -r -j 1 "$work/library" >/dev/null
done
for _ in $(seq "$runs"); do
    for jobs in 1 "$cores"; do
        for b in "${!builds[@]}"; do
            t0=$(now)
            "${builds[$b]}/harmola-tune" --csv --exact -r -j "$jobs" "$work/library" \
                >/dev/null 2>&1 || true
            t=$(echo "$(now) - $t0" | bc -l)
            key="$b,$jobs"
            if [ -z "${best[$key]:-}" ] || [ "$(echo "$t < ${best[$key]}" | bc -l)" -eq 1 ]; then
                best[$key]=$t
            fi
        done
    done
done

echo "Model: $(lscpu | sed -n 's/^Model name: *//p'), $cores processors, best of $runs runs"
for b in "${!builds[@]}"; do
    one=${best[$b,1]}
    all=${best[$b,$cores]}
    allowance=$(echo "1.5 * $one / $cores + 0.005" | bc -l)
    printf '%s: 1,000 files: -j 1 %.1f ms, -j %d %.1f ms, allowance %.1f ms: %.2f x it\n' \
        "$([ "$b" -eq 0 ] && echo build || echo before)" "$(echo "1000 * $one" | bc -l)" \
        "$cores" "$(echo "1000 * $all" | bc -l)" "$(echo "1000 * $allowance" | bc -l)" \
        "$(echo "$all / $allowance" | bc -l)"
done
