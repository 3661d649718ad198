#!/usr/bin/env bash
# Peak memory of harmola-tune -j 1 on one 16-bit mono WAV file of each data size, against what
# the analysis needs: the sample's data and 12 N bytes (N the transform size: the points 8 N and
# the spectrum 4 N). The files are silence, made sparse: the size, not the sound, sets the memory.
# Usage: bench/peak_memory.sh BUILD_DIR [DATA_BYTES...]   (needs GNU time: Debian's time)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
sizes=${*:-"1048576 16777216 268435456 1073741824"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A little-endian number of 4 bytes, as printf escapes.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

printf '%14s %10s %14s %14s %12s\n' "data bytes" "N" "data + 12 N" "peak RSS" "beyond (KiB)"
for data in $sizes; do
    file="$work/tone.wav"
    { printf 'RIFF'; printf "$(le32 $((36 + data)))"; printf 'WAVEfmt '; printf "$(le32 16)"
      printf '\x01\x00\x01\x00'; printf "$(le32 44100)"; printf "$(le32 88200)"
      printf '\x02\x00\x10\x00data'; printf "$(le32 "$data")"; } >"$file"
    truncate -s $((44 + data)) "$file"
    points=$((data / 2))
    n=1
    while [ "$n" -lt "$points" ]; do n=$((n * 2)); done
    /usr/bin/time -f '%M' -o "$work/rss" "$build/harmola-tune" -j 1 --csv "$file" >/dev/null 2>&1 || true
    rss=$(($(tail -n 1 "$work/rss") * 1024))
    need=$((data + 12 * n))
    printf '%14d %10d %14d %14d %12d\n' "$data" "$n" "$need" "$rss" $(((rss - need) / 1024))
done
