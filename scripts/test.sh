#!/usr/bin/env bash
# Installs what is missing, builds everything with address and undefined-behaviour
# sanitizers, runs libFuzzer on every fuzz target for a few seconds (a clang build:
# TD_FUZZ_SECONDS per target, 0 to skip), and runs every test through CTest (which
# replays each fuzz target's corpus too). Fails when either fails. The view tests write
# a screenshot of every window and panel state to <build>/screenshots. TD_JOBS limits how
# many compilers, fuzzers and tests run at once (default: one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
parallel=$(td_jobs)
"$root/scripts/install-deps.sh" --test-clients
build="${TD_TEST_BUILD_DIR:-$root/build/test}"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DTD_SANITIZE=ON -DTD_BUILD_TESTS=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fuzzed=0
if [ "${TD_FUZZ_SECONDS:-5}" != 0 ]; then
  TD_JOBS=$parallel "$root/tests/fuzz/run-libfuzzer.sh" "" "${TD_FUZZ_SECONDS:-5}" || fuzzed=$?
fi
cd "$build"
tested=0
"$root/scripts/with-test-services.sh" ctest --output-on-failure -j "$parallel" --timeout 300 "$@" || tested=$?
# The view tests render every window and panel state they reach into one folder.
if [ -d "$build/screenshots" ]; then
  echo "screenshots of the windows and panels: $build/screenshots ($(find "$build/screenshots" -name '*.png' | wc -l) images)"
fi
# Both failures are named: the tests' exit code alone would hide the fuzz step's.
[ "$fuzzed" != 0 ] && echo "the fuzz step failed (exit $fuzzed): see its output above" >&2
[ "$tested" != 0 ] && exit "$tested"
exit "$fuzzed"
