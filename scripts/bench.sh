#!/usr/bin/env bash
# Builds an optimised build with the benchmarks and runs them.
# usage: scripts/bench.sh [name...]
# Each benchmark is a script bench/run.d/<name>.sh; with no names, all of them run in
# order. A script gets BENCH_BUILD (the build folder) and BENCH_ROOT (the checkout) and
# prints each figure as a ratio against a reference it measures in the same run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for script in "$root"/bench/run.d/*.sh; do names+=("$(basename "$script" .sh)"); done
fi
# The build benchmark builds clones of its own: alone, it needs no optimised build.
optimised=0
for name in "${names[@]}"; do [ "$name" = build ] || optimised=1; done
build="${TD_BENCH_BUILD_DIR:-$root/build/bench}"
if [ "$optimised" = 1 ]; then
  "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTD_SANITIZE=OFF -DTD_BUILD_TESTS=ON -DTD_BUILD_BENCH=ON
fi
export BENCH_BUILD="$build" BENCH_ROOT="$root"
status=0
for name in "${names[@]}"; do
  script="$root/bench/run.d/$name.sh"
  if [ ! -f "$script" ]; then
    echo "bench: no benchmark named $name (see bench/run.d/)" >&2
    status=2
    continue
  fi
  echo "== $name"
  bash "$script" || { echo "bench: $name failed" >&2; status=1; }
done
exit "$status"
