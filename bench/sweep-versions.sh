#!/bin/bash
# Runs the page-correction sweep (bench_pagesweep) on several versions of the
# scan library and compares them:
#
#   bench/sweep-versions.sh [--dpi N] [--jobs N] [--out DIR] VERSION...
#
# A VERSION is a commit, or "work" for this working tree as it is. Each
# commit gets a git worktree under /var/tmp/vexa-sweep-UID/ (kept, and used
# again by later calls), this tree's bench_pagesweep.cpp and pagecorpus.h
# copied in, so that every version runs the same scenes and measurements, and
# a Release build of bench_pagesweep alone. Each version's runs go to
# DIR/sweep-VERSION.tsv (DIR: the current folder); then the comparison of the
# last version against the best of the others.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
dpi=300
jobs=$(nproc)
out=.
while [ $# -gt 0 ]; do
    case "$1" in
    --dpi) dpi=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: $0 [--dpi N] [--jobs N] [--out DIR] COMMIT|work..." >&2
    exit 2
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The worktrees live in a folder of this user's alone: /var/tmp is everyone's,
# and a name planted there must not take our builds anywhere else.
trees=/var/tmp/vexa-sweep-$(id -u)
mkdir -p -m 700 "$trees" 2>/dev/null || true
if [ -L "$trees" ] || [ ! -d "$trees" ] || [ ! -O "$trees" ] ||
    [ -n "$(find "$trees" -maxdepth 0 -perm /022)" ]; then
    echo "$trees is not a folder of this user's alone" >&2
    exit 1
fi

# Makes the named version's bench_pagesweep; prints the program's path.
build() {
    local version=$1 tree
    if [ "$version" = work ]; then
        tree=$top
    else
        local sha
        sha=$(git -C "$top" rev-parse --verify --quiet "$version^{commit}") ||
            { echo "no commit $version" >&2; return 1; }
        tree=$trees/${sha:0:12}
        if [ -e "$tree" ]; then
            if [ "$(git -C "$tree" rev-parse HEAD 2>/dev/null)" != "$sha" ]; then
                echo "$tree is not a worktree at $sha: remove it" >&2
                return 1
            fi
        else
            git -C "$top" worktree add --detach "$tree" "$sha" >&2
        fi
        cp "$top/bench/bench_pagesweep.cpp" "$tree/bench/"
        cp "$top/tests/imageprcess/pagecorpus.h" "$tree/tests/imageprcess/"
    fi
    cmake -S "$tree" -B "$tree/build-sweep" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
    cmake --build "$tree/build-sweep" --target bench_pagesweep >&2
    echo "$tree/build-sweep/bench/bench_pagesweep"
}

files=()
program=
for version in "$@"; do
    name=$version
    [ "$version" = work ] || name=$(git -C "$top" rev-parse --short=7 "$version^{commit}")
    echo "== $version: building" >&2
    program=$(build "$version")
    echo "== $version: sweeping at $dpi dpi" >&2
    "$program" --dpi "$dpi" --jobs "$jobs" --out "$out/sweep-$name.tsv" >&2 ||
        echo "== $version: some runs failed (see the file's status column)" >&2
    files+=("$out/sweep-$name.tsv")
done
echo "== comparison" >&2
"$program" --compare "${files[@]}"
