#!/bin/sh
# Configures and builds the whole suite into build/ (or the folder given).
# A new folder is made with Ninja when it is installed; a folder configured
# before keeps its generator and cache (a compiler launcher, for example).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
generator=""
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator="-GNinja"
fi
cmake -S "$top" -B "$build" $generator -DCMAKE_BUILD_TYPE=${VEXA_BUILD_TYPE:-RelWithDebInfo}
cmake --build "$build" -j"${VEXA_JOBS:-$(nproc)}"
