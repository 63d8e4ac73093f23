#!/usr/bin/env bash
# Configures and builds one build folder, with at most TD_JOBS compilers at once
# (default: one per processor).
# usage: scripts/build.sh <build-dir> [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
parallel=$(td_jobs)
dir=$1; shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$parallel"
