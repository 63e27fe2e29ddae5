#!/bin/sh
# Configures and builds the whole suite into build/ (or the folder given).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VEXA_BUILD_TYPE:-RelWithDebInfo}
cmake --build "$build" -j"${VEXA_JOBS:-$(nproc)}"
