#!/usr/bin/env bash
# Installs what is missing, builds everything with address and undefined-behaviour
# sanitizers, and runs every test through CTest. TD_JOBS limits how many compilers
# and tests run at once (default: one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
parallel=$(td_jobs)
"$root/scripts/install-deps.sh" --test-clients
build="${TD_TEST_BUILD_DIR:-$root/build/test}"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DTD_SANITIZE=ON -DTD_BUILD_TESTS=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
exec "$root/scripts/with-test-services.sh" ctest --output-on-failure -j "$parallel" --timeout 300 "$@"
