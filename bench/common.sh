# What the benchmark scripts share; sourced, not run.

# The best of three runs of a command, in seconds: the machine may be shared, and the first run
# also warms the page cache.
seconds() {
    local best="" t0 t1 t
    for _ in 1 2 3; do
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" -eq 1 ]; then best=$t; fi
    done
    echo "$best"
}

# examples_library BUILD DIR COUNT: exactly COUNT small files in DIR, copies of the examples
# that BUILD's harmola-examples writes, a folder to each copy.
examples_library() {
    local build=$1 dir=$2 count=$3 n=0 folder
    while [ "$n" -lt "$count" ]; do
        folder="$dir/$n"
        mkdir -p "$folder"
        "$build/harmola-examples" "$folder" >/dev/null
        rm -f "$folder/README.txt"
        n=$((n + $(ls "$folder" | wc -l)))
    done
    find "$dir" -type f | sort | tail -n +$((count + 1)) | xargs -r rm -f
}
