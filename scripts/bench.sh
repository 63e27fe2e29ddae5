#!/bin/sh
# Builds the suite in Release (-O2) into build-release/ and runs every benchmark.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top"/scripts/install-deps.sh
VEXA_BUILD_TYPE=Release "$top"/scripts/build.sh "$top/build-release"
for bench in "$top"/build-release/bench/bench_*; do
    [ -x "$bench" ] || continue
    echo "== $(basename "$bench")"
    "$bench" "$@"
done
