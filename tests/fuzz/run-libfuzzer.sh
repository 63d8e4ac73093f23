#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and undefined-
# behaviour sanitizers in build/fuzz, then runs libFuzzer on each target (or only
# <Name>) for <seconds> (60 by default) over a copy of its seed corpus, TD_JOBS (3 by
# default) at a time. Crashing inputs land in build/fuzz/findings/<Name>/; once
# the fault is mended, add the input to tests/fuzz/corpus/<Name>/ so the test command
# replays it. With 0 seconds it only builds the targets. The test command runs it for a
# few seconds per target: clang's
# sanitizers check what GCC's do not (a floating-point value converted to an integer
# it does not fit, among others).
#
#   tests/fuzz/run-libfuzzer.sh [Name] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
name=${1:-}
seconds=${2:-60}
build="$root/build/fuzz"
source "$root/scripts/jobs.sh"
parallel=$(td_jobs 3)
# Objects compiled in another checkout of the same sources come from the cache too.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1

# Sources in batches as in the test build; line tables only: a finding's stack still
# names files and lines.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DCMAKE_C_FLAGS="-O1 -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link" \
  -DTD_UNITY=ON -DTD_SANITIZE=ON -DTD_BUILD_TESTS=ON -DTD_FUZZ=ON >/dev/null

names=()
if [ -n "$name" ]; then
  names=("$name")
else
  for source in "$root"/tests/fuzz/*Fuzz.cpp; do
    stem=$(basename "$source" .cpp)
    # clang 14 cannot compile the application model's coroutines ("Cannot represent
    # a difference across sections"), so the application's targets are left to the
    # corpus replays of the GCC test build unless named.
    case "$stem" in Tarveldrive*) continue ;; esac
    names+=("${stem%Fuzz}")
  done
fi
cmake --build "$build" -j "$parallel" --target "${names[@]/#/fuzz_}"
# libFuzzer reads a limit of 0 as none.
[ "$seconds" != 0 ] || exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
run() {
  local n=$1 corpus="$build/corpus/$1" findings="$build/findings/$1"
  rm -rf "$corpus"
  mkdir -p "$corpus" "$findings"
  cp "$root/tests/fuzz/corpus/$n/"* "$corpus/"
  if "$build/tests/fuzz/fuzz_$n" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$build/findings/$n.log" 2>&1; then
    echo "$n: no crash in ${seconds}s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/findings/$n.log" | grep -o '[0-9]*$') runs)"
  else
    echo "$n: FAILED, see $build/findings/$n.log and $findings/"
    return 1
  fi
}
pids=()
for n in "${names[@]}"; do
  run "$n" &
  pids+=("$!:$n")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
done
for entry in "${pids[@]}"; do
  wait "${entry%%:*}" || failed+=("${entry#*:}")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "crashed: ${failed[*]}"
  exit 1
fi
