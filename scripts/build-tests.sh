#!/usr/bin/env bash
# Builds the test command's sanitizer build (address and undefined-behaviour
# sanitizers, every test) in <build-dir> (default build/test), TD_JOBS compilers at
# once. Sources compile in batches (TD_UNITY) with line tables only (-g1, enough for
# the sanitizers' reports and backtraces): a fraction of the build's time and disk.
# usage: scripts/build-tests.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$root/build/test}"
exec "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DTD_UNITY=ON -DTD_SANITIZE=ON -DTD_BUILD_TESTS=ON
