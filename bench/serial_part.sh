#!/usr/bin/env bash
# The serial part of a parallel run: harmola-tune over a library of 1,000 small files (copies of
# the examples) at -j 1 and at -j nproc, each the best of several runs (the machine is shared),
# against the allowance of 1.5 x the -j 1 time / nproc + 5 ms.
# Usage: bench/serial_part.sh BUILD_DIR [RUNS]   (needs bc)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

n=0
while [ "$n" -lt 1000 ]; do
    folder="$work/library/$n"
    mkdir -p "$folder"
    "$build/harmola-examples" "$folder" >/dev/null
    rm -f "$folder/README.txt"
    n=$((n + $(ls "$folder" | wc -l)))
done
find "$work/library" -type f | sort | tail -n +1001 | xargs -r rm -f

# The best of `runs` runs, in seconds.
best() {
    local best="" t0 t1 t
    for _ in $(seq "$runs"); do
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" -eq 1 ]; then best=$t; fi
    done
    echo "$best"
}

cores=$(nproc)
# The first run warms the page cache, and says whether the program runs at all.
"$build/harmola-tune" --csv --exact -r -j 1 "$work/library" >/dev/null
one=$(best "$build/harmola-tune" --csv --exact -r -j 1 "$work/library")
all=$(best "$build/harmola-tune" --csv --exact -r -j "$cores" "$work/library")
allowance=$(echo "1.5 * $one / $cores + 0.005" | bc -l)
echo "Model: $(lscpu | sed -n 's/^Model name: *//p'), $cores processors"
printf '1,000 files: -j 1 %.1f ms, -j %d %.1f ms, allowance %.1f ms: %.2f x the allowance\n' \
    "$(echo "1000 * $one" | bc -l)" "$cores" "$(echo "1000 * $all" | bc -l)" \
    "$(echo "1000 * $allowance" | bc -l)" "$(echo "$all / $allowance" | bc -l)"
