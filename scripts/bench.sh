#!/bin/sh
# Runs every benchmark executable in <build>/bench; fails when any of them fails.
set -u
build=${1:-build}
dir="$build/bench"
if [ ! -d "$dir" ]; then
    echo "No benchmarks in $dir (build first)" >&2
    exit 1
fi
status=0
for exe in "$dir"/*; do
    [ -f "$exe" ] && [ -x "$exe" ] || continue
    echo "== $(basename "$exe")"
    "$exe" || { echo "$(basename "$exe") failed" >&2; status=1; }
done
exit $status
