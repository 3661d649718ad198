#!/usr/bin/env bash
# scripts/check-includes on small trees made here: one file each, and whether the check passes.
# Usage: check_includes_test.sh CHECK-INCLUDES
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expected (pass or fail), file, its include line
cases=(
    'pass|app/x.cpp|#include "platform/dos.h"'
    'pass|app/x.cpp|#include "platform/workers.h"'
    'pass|resources/x.h|#include <cstdio>'
    'pass|app/x.cpp|// #include "platform/headless/headless.h"'
    'pass|tools/x.cpp|#include "platform/headless/headless.h"'
    'pass|tests/x.cpp|#include "platform/pc/pc.h"'
    'pass|platform/headless/x.cpp|#include "platform/pc/pc.h"'
    'fail|app/x.cpp|#include "platform/headless/headless.h"'
    'fail|view/x.h|#include <platform/pc/pc.h>'
    'fail|selector/x.cpp|  #  include "platform/window/x.h"'
    'fail|pointer/x.cpp|#include "platform/posix/x.h"'
    'fail|analysis/x.c|#include "platform/anything/x.h"'
    'fail|graphics/x.cpp|#include <SDL.h>'
    'fail|instrument/x.cpp|#include <unistd.h>'
    'fail|app/deep/x.cpp|#include <sys/mman.h>'
)
failures=0
n=0
for entry in "${cases[@]}"; do
    IFS='|' read -r expected file line <<<"$entry"
    n=$((n + 1))
    tree=$work/$n
    mkdir -p "$tree/$(dirname "$file")" "$tree/app"
    printf '// a file\n%s\nint x;\n' "$line" >"$tree/$file"
    out=$("$check" "$tree" 2>&1)
    status=$?
    if [ "$expected" = pass ] && [ "$status" -ne 0 ]; then
        echo "FAIL: $file with '$line' was rejected: $out"
        failures=$((failures + 1))
    elif [ "$expected" = fail ] && { [ "$status" -ne 1 ] || ! grep -qF "$file:2:" <<<"$out"; }; then
        echo "FAIL: $file with '$line' passed or was not named (status $status): $out"
        failures=$((failures + 1))
    fi
done

# A root that is not there is an error, not a clean tree.
if "$check" "$work/missing" >/dev/null 2>&1; then
    echo "FAIL: a missing root passed"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "check-includes: $n trees as expected"
