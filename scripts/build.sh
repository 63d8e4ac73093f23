#!/usr/bin/env bash
# Configures and builds one build folder, with at most TD_JOBS compilers at once
# (default: one per processor).
# usage: scripts/build.sh <build-dir> [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
parallel=$(td_jobs)
dir=$1; shift
# Paths under the checkout are hashed relative to it and the build folder is not
# hashed, so a second clone of the same commit (CI's, in another folder) finds every
# object this one left in the cache. The compiler's own dependency list stands in for
# a second run of the preprocessor on every miss (depend mode).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$parallel"
